#include <gtest/gtest.h>

#include <thread>

#include "win/handles.h"
#include "win/text.h"

TEST(Utf8, RoundTripsAllPlanes) {
  const std::u16string text = u"C:\\Users\\Zoë\\日本\U0001F600";
  EXPECT_EQ(win::FromUtf8(win::ToUtf8(text)), text);
  EXPECT_EQ(win::ToUtf8(u"abc"), "abc");
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(win::FromUtf8("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(win::FromUtf8("\xE0\x80\x80x"), u"\uFFFD\uFFFD\uFFFDx");     // overlong
  EXPECT_EQ(win::ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");  // lone surrogate
}

TEST(LastError, IsPerThread) {
  SetLastError(5);
  std::thread([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(2);
  }).join();
  EXPECT_EQ(GetLastError(), 5u);
}
