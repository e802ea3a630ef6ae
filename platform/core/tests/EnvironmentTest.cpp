// The process environment: names without case, expansion, Windows defaults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "win/core.h"
#include "win/environment.h"
#include "win/text.h"

namespace {

// Exercises setting, reading, expanding and listing environment variables, with std::getenv as the
// view from the host side. Get and Expand each call twice, first without a buffer for the size,
// then to fill it. The sizes differ: the filling GetEnvironmentVariableW leaves out the NUL,
// ExpandEnvironmentStringsW counts it both times. Get returns a marker text for a missing
// variable. The environment belongs to the whole process, so the tests remove the variables they
// set.
std::u16string Get(const char16_t* name) {
  const DWORD need = GetEnvironmentVariableW(name, nullptr, 0);
  if (need == 0) return u"<unset>";
  std::u16string value(need, u'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), need);
  EXPECT_EQ(n + 1, need);
  value.resize(n);
  return value;
}

std::u16string Expand(const char16_t* text) {
  const DWORD need = ExpandEnvironmentStringsW(text, nullptr, 0);
  std::u16string out(need, u'\0');
  EXPECT_EQ(ExpandEnvironmentStringsW(text, out.data(), need), need);  // the second call agrees
  out.resize(need - 1);
  return out;
}

}  // namespace

TEST(Environment, NamesWithoutCaseAndMirroredToTheHost) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"CvxTestVar", u"value 1"));
  EXPECT_EQ(Get(u"CVXTESTVAR"), u"value 1");
  EXPECT_EQ(Get(u"cvxtestvar"), u"value 1");
  ASSERT_TRUE(SetEnvironmentVariableW(u"CVXTESTVAR", u"two"));
  EXPECT_EQ(Get(u"CvxTestVar"), u"two");
  EXPECT_STREQ(std::getenv("CVXTESTVAR"), "two");
  EXPECT_EQ(std::getenv("CvxTestVar"), nullptr);  // one spelling only

  WCHAR small[3];
  EXPECT_EQ(GetEnvironmentVariableW(u"CvxTestVar", small, 3), 4u);  // needed, with the NUL
  ASSERT_TRUE(SetEnvironmentVariableW(u"cvxtestvar", nullptr));
  EXPECT_EQ(GetEnvironmentVariableW(u"CvxTestVar", small, 3), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  EXPECT_EQ(std::getenv("CVXTESTVAR"), nullptr);
  EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));
}

TEST(Environment, ExpansionKeepsUndefinedNames) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"CVX_ROOT", u"C:\\Root"));
  EXPECT_EQ(Expand(u"%cvx_root%\\sub"), u"C:\\Root\\sub");
  EXPECT_EQ(Expand(u"%CVX_UNDEFINED%\\x"), u"%CVX_UNDEFINED%\\x");
  // The lone sign pairs with the next one around a blank, which names no variable; that next sign
  // must still be able to open %CVX_ROOT%.
  EXPECT_EQ(Expand(u"100% %CVX_ROOT%"), u"100% C:\\Root");
  EXPECT_EQ(Expand(u"50%"), u"50%");
  // Doubling is no escape: the inner pair expands and the outer signs stay.
  EXPECT_EQ(Expand(u"%%CVX_ROOT%%"), u"%C:\\Root%");
  WCHAR tiny[4];
  // "C:\Root" has 7 characters, and the NUL makes 8.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%CVX_ROOT%", tiny, 4), 8u);
  // The one-call form gives the same texts.
  EXPECT_EQ(win::ExpandEnvironmentText(u"%cvx_root%\\sub"), u"C:\\Root\\sub");
  EXPECT_EQ(win::ExpandEnvironmentText(u"%CVX_UNDEFINED%"), u"%CVX_UNDEFINED%");
  EXPECT_EQ(win::ExpandEnvironmentText(u""), u"");
  SetEnvironmentVariableW(u"CVX_ROOT", nullptr);
}

TEST(Environment, WindowsVariablesExist) {
  EXPECT_EQ(Get(u"systemroot"), u"C:\\Windows");
  EXPECT_EQ(Expand(u"%SystemRoot%\\system32"), u"C:\\Windows\\system32");
  for (const char16_t* name : {u"TEMP", u"TMP", u"USERPROFILE"}) {
    const std::u16string value = Get(name);
    // Get's marker is long enough to pass this, so the prefix test below is what catches a missing
    // variable.
    ASSERT_GE(value.size(), 3u) << win::ToUtf8(name);
    EXPECT_EQ(value.substr(0, 3), u"C:\\") << win::ToUtf8(value);
  }
  LPWSTR block = GetEnvironmentStringsW();
  ASSERT_NE(block, nullptr);
  bool found = false;
  // The block is a run of NUL-terminated entries ended by an empty one, so each step skips the
  // text and its NUL.
  for (LPWSTR p = block; *p; p += win::WideLength(p) + 1)
    if (std::u16string(p).rfind(u"SystemRoot=", 0) == 0) found = true;
  EXPECT_TRUE(found);
  FreeEnvironmentStringsW(block);
}
