// Tests of FormatArg and its number variants.
#include <gtest/gtest.h>

#include <string>

#include "common/translation/FormatArg.h"

TEST(FormatArg, FillsPlaceholdersInOrder) {
  const CFormatText message =
      u"Drive %1 has %2% files fragmented.  Fragmentation threshold not exceeded, defragmentation will not continue.";
  const CFormatText first = FormatArg(message, u"C:");
  EXPECT_EQ(first.Text().substr(0, 27), u"Drive C: has %1% files frag");
  EXPECT_EQ(FormatArgReal(first, 12.5).Text().substr(0, 36), u"Drive C: has 12.5% files fragmented.");

  EXPECT_EQ(FormatArg(u"Nothing to fill.", u"x").Text(), u"Nothing to fill.");
  EXPECT_EQ(FormatArg(FormatArg(FormatArg(u"%3-%1-%2", u"a"), u"b"), u"c").Text(), u"c-a-b");
  EXPECT_EQ(FormatArg(u"%1 and %1", u"x").Text(), u"x and x");
}

TEST(FormatArg, PlaceholderForms) {
  struct Case {
    const char16_t* text;
    const char16_t* expected;
  };
  for (const Case& c : {
           Case{u"%1%", u"A%"},              // only the %1 of "%1%"
           Case{u"%12 %1", u"%11 A"},        // %12 is no %1; it is lowered like every higher number
           Case{u"%0 %01 %1", u"%0 %01 A"},  // numbers with a leading zero are never placeholders
           Case{u"%%1", u"%A"},
           Case{u"100%", u"100%"},
           Case{u"%", u"%"},
       }) {
    EXPECT_EQ(FormatArg(c.text, u"A").Text(), c.expected)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
}

TEST(FormatArg, InsertedTextIsFinal) {
  // A path that holds "%2" must come out as it went in, and must not take
  // the next argument.
  const CFormatText message = u"Unable to move file %1 to %2.";
  const CFormatText first = FormatArg(message, u"C:\\100%2\\%1.txt");
  EXPECT_EQ(first.Text(), u"Unable to move file C:\\100%2\\%1.txt to %1.");
  EXPECT_EQ(FormatArg(first, u"D:").Text(), u"Unable to move file C:\\100%2\\%1.txt to D:.");

  // Digits inserted right after a placeholder do not lengthen its number.
  EXPECT_EQ(FormatArg(FormatArg(u"%2%1", u"5"), u"x").Text(), u"x5");
  // An empty argument leaves nothing behind that could protect later text.
  EXPECT_EQ(FormatArg(FormatArg(u"%1%2", u""), u"y").Text(), u"y");
}

TEST(FormatArg, NumbersAndWidths) {
  EXPECT_EQ(FormatArgNumber(u"n=%1", 255).Text(), u"n=255");
  EXPECT_EQ(FormatArgNumber(u"n=%1", -7).Text(), u"n=-7");
  EXPECT_EQ(FormatArgNumber(u"n=%1", 4294967295u).Text(), u"n=4294967295");
  EXPECT_EQ(FormatArgNumber(u"n=%1", 255, -1, u' ', 16).Text(), u"n=ff");
  EXPECT_EQ(FormatArgNumber(u"n=%1", 8, -1, u' ', 8).Text(), u"n=10");
  EXPECT_EQ(FormatArgNumber(u"n=%1", 42, 5, u'0').Text(), u"n=00042");
  EXPECT_EQ(FormatArgNumber(u"n=%1", 42, 0).Text(), u"n=42");
  EXPECT_EQ(FormatArg(u"[%1]", u"ab", 4, u'*').Text(), u"[**ab]");
  EXPECT_EQ(FormatArg(u"[%1]", u"abcdef", 4).Text(), u"[abcdef]");

  EXPECT_EQ(FormatArgReal(u"%1", 12.5).Text(), u"12.5");
  EXPECT_EQ(FormatArgReal(u"%1", 3.0).Text(), u"3");
  EXPECT_EQ(FormatArgReal(u"%1", 0.1256).Text(), u"0.126");
  EXPECT_EQ(FormatArgReal(u"%1", 100.0).Text(), u"100") << "zeros before the point stay";
  EXPECT_EQ(FormatArgReal(u"%1", 2.5, -1, u' ', 10, 1).Text(), u"2.5");
  EXPECT_EQ(FormatArgReal(u"%1", 2.25, -1, u' ', 10, -1).Text(), u"2.25");
}
