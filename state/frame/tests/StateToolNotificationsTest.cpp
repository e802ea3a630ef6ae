// The tools' message texts and notification records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StateToolNotifications.h"

namespace {

// Runs a table of templates through FormatMessageArgs, one call per argument, and compares the
// final text. Each call fills every "%1" and lowers the higher placeholders by one, so the next
// argument again finds its place at "%1".
TEST(FormatMessageArgs, FillsOneArgumentPerCall) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> arguments;
    // The fill goes before the argument until the width is reached: "ab" at width 5 with "*" gives
    // "***ab", while "abcdef" at width 3 stays uncut.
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
    // Each call must take the previous result: started from c.text again, the second argument
    // would land in the first one's place.
    for (const std::u16string& argument : c.arguments) text = FormatMessageArgs(text, argument, c.width, c.fill);
    EXPECT_EQ(text.Text(), c.expected) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
}

}  // namespace
