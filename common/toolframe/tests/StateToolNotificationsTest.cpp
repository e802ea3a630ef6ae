// The tools' message texts, and their records as a subscriber in another
// process receives them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/notify/NotificationSlot.h"
#include "common/notify/SubscriberAddress.h"
#include "common/toolframe/StateToolNotifications.h"
#include "common/toolframe/tests/FrameTestMachine.h"
#include "win/atl.h"
#include "win/module.h"
#include "win/sysinfo.h"
#include "win/text.h"

namespace {

// Each call fills %1 with its argument and lowers the other placeholders by one, so the next call
// again finds its place at %1. With "%3 %2 %1" and the single argument "c" the result is "%2 %1
// c".
TEST(FormatMessageArgs, FillsOneArgumentPerCall) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> arguments;
    // The width is a minimum, padded on the left with `fill`: "ab" at width 5 gets three fill
    // characters. A longer argument is not cut, and -1 or 0 adds no padding.
    int width;
    char16_t fill;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"file %1 processed", {u"C:\\Users\\ann\\secret.doc"}, -1, u' ', u"file C:\\Users\\ann\\secret.doc processed"},
      {u"%1 of %2 files", {u"3"}, -1, u' ', u"3 of %1 files"},
      {u"%1 of %2 files", {u"3", u"7"}, -1, u' ', u"3 of 7 files"},
      {u"%2 before %1", {u"one", u"two"}, -1, u' ', u"two before one"},
      {u"%3 %2 %1", {u"c"}, -1, u' ', u"%2 %1 c"},
      {u"%10 and %1", {u"x"}, -1, u' ', u"%9 and x"},
      {u"%1%1", {u"ab"}, -1, u' ', u"abab"},
      {u"[%1]", {u"ab"}, 5, u'*', u"[***ab]"},
      {u"[%1]", {u"ab"}, 5, u' ', u"[   ab]"},
      {u"[%1]", {u"abcdef"}, 3, u' ', u"[abcdef]"},
      {u"[%1]", {u"ab"}, 0, u'*', u"[ab]"},
      {u"[%1]", {u""}, -1, u' ', u"[]"},
      {u"100% done", {u"x"}, -1, u' ', u"100% done"},
      {u"no argument", {u"x"}, -1, u' ', u"no argument"},
      // An argument's own "%n" is neither filled nor renumbered.
      {u"%1 then %2", {u"50%2"}, -1, u' ', u"50%2 then %1"},
      {u"%1 then %2", {u"50%2", u"end"}, -1, u' ', u"50%2 then end"},
  };
  for (const Case& c : cases) {
    CFormatText text(c.text);
    // The CFormatText itself is passed on from call to call, not its plain text. Only so can the
    // "%2" inside the argument "50%2" be told from a real placeholder when the next argument
    // arrives.
    for (const std::u16string& argument : c.arguments) text = FormatMessageArgs(text, argument, c.width, c.fill);
    EXPECT_EQ(text.Text(), c.expected) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
}

using win::atl::CComBSTR;
using win::atl::CComPtr;

class ToolNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = LoadTestServer();
    ASSERT_NE(m_module, nullptr);
    ASSERT_EQ(CreateOrdinaryTestTool(m_module, &m_tool), S_OK);
  }
  void TearDown() override {
    // The tool's code lies in the library, so its last reference must go before FreeLibrary.
    m_tool.Release();
    FreeLibrary(m_module);
  }

  HMODULE m_module = nullptr;
  CComPtr<INQ2Tool> m_tool;
};

// A subscriber in another process receives the tool's records, each with its
// own sequence number; a record its mailslot refuses is lost without using
// up a number.
TEST_F(ToolNotifications, RecordsReachASubscriberInAnotherProcess) {
  const std::u16string id = NewConnectionId();
  const std::filesystem::path out = FrameTestPrefix().root() / "records.txt";
  const std::filesystem::path ready = FrameTestPrefix().root() / "reader-ready";
  // Messages of at most 24 bytes: a 4-unit text fits, a longer one is refused.
  const pid_t reader =
      SpawnHelper("ToolNotificationReader", {win::ToUtf8(id), "24", "4", out.string(), ready.string()});
  ASSERT_GT(reader, 0);
  // The reader creates its mailslot before the ready file, so once that file exists Subscribe can
  // find the slot. Subscribing earlier could fail with E_FAIL.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ready); }));

  ASSERT_EQ(m_tool->Subscribe(CComBSTR(u""), CComBSTR(id.c_str())), S_OK);
  // A null computer name means the same as an empty one, and a repeated pair is accepted without a
  // second entry: below, one UnSubscribe removes it and the next fails.
  ASSERT_EQ(m_tool->Subscribe(nullptr, CComBSTR(id.c_str())), S_OK) << "the same pair again";
  // A text record takes 16 bytes plus 2 per unit. "Done" makes 16 + 8 = 24 and just fits, the 34
  // units of the file message make 84 and are refused, and the empty text makes 16. So five
  // commands yield the four records the reader was told to expect.
  const std::string commands =
      "notify\nN 2000 13\nT 2006 0 Done\nT 2006 50 file C:\\far\\too\\long.txt processed\n"
      "T 2006 100 \nN 2000 15\n";
  // Fix reads its advice by byte length, so the BSTR carries these 8-bit characters as they are
  // and not as UTF-16.
  ASSERT_EQ(m_tool->Fix(CComBSTR::FromBytes(commands.data(), static_cast<UINT>(commands.size())), 2), S_OK);
  // Fix only starts the worker. The reader's exit is what shows that all four records arrived and
  // that the output file is closed and complete.
  EXPECT_EQ(WaitHelper(reader), 0);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "12 0 2000 13\n"
            "24 1 2006 0 4 Done\n"
            "16 2 2006 100 0 \n"
            "12 3 2000 15\n");
  EXPECT_EQ(m_tool->UnSubscribe(CComBSTR(u""), CComBSTR(id.c_str())), S_OK);
  EXPECT_EQ(m_tool->UnSubscribe(CComBSTR(u""), CComBSTR(id.c_str())), E_FAIL);
}

TEST_F(ToolNotifications, SubscribeAcceptsOnlyAMailslotOnThisComputerNamedByALowerCaseUuid) {
  // This slot stays open until the test ends, because the accepted cases need an existing mailslot
  // behind `id`.
  CNotificationSlot slot(0);
  ASSERT_TRUE(slot.IsOpen());
  const std::u16string id = slot.ConnectionId();
  WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(computer, &size));
  // GetComputerNameW leaves in `size` the length without the terminator, so the string gets no
  // trailing null.
  std::u16string lower(computer, size);
  for (char16_t& c : lower) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  std::u16string upper_id = id;
  for (char16_t& c : upper_id) c = (c >= u'a' && c <= u'f') ? static_cast<char16_t>(c - u'a' + u'A') : c;

  struct Case {
    std::u16string computer;
    std::u16string id;
    HRESULT expected;
  };
  // E_INVALIDARG marks a name refused for its form or its computer; E_FAIL marks a well-formed
  // name with no mailslot behind it.
  const Case cases[] = {
      {u"", id, S_OK},
      {u".", id, S_OK},
      {lower, id, S_OK},              // this computer, in another letter case
      {u"", upper_id, E_INVALIDARG},  // not a lower-case UUID
      {u"", u"..\\..\\pipe\\x", E_INVALIDARG},
      {u"", id + u"\\x", E_INVALIDARG},
      {u"OTHERPC", id, E_INVALIDARG},  // another computer
      {u"\\\\server", id, E_INVALIDARG},
      {u"", u"00000000-0000-4000-8000-000000000000", E_FAIL},  // no such mailslot
  };
  for (const Case& c : cases)
    EXPECT_EQ(m_tool->Subscribe(CComBSTR(c.computer.c_str()), CComBSTR(c.id.c_str())), c.expected)
        << win::ToUtf8(c.computer) << " / " << win::ToUtf8(c.id);
}

}  // namespace
