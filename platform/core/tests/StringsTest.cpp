// UTF-16 string helpers, case mapping, formatting and code pages.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "win/errors.h"
#include "win/handles.h"
#include "win/strings.h"

TEST(CaseMapping, SimpleMappingTable) {
  struct Case {
    char16_t upper, lower;
  } pairs[] = {
      {u'A', u'a'},           {u'Z', u'z'},           {u'\u00C0', u'\u00E0'}, {u'\u00C9', u'\u00E9'},
      {u'\u00DE', u'\u00FE'}, {u'\u0100', u'\u0101'}, {u'\u0152', u'\u0153'}, {u'\u0178', u'\u00FF'},
      {u'\u017D', u'\u017E'}, {u'\u0391', u'\u03B1'}, {u'\u03A3', u'\u03C3'}, {u'\u0410', u'\u0430'},
      {u'\u042F', u'\u044F'}, {u'\u0401', u'\u0451'}, {u'\u0531', u'\u0561'}, {u'\uFF21', u'\uFF41'},
  };
  for (const Case& c : pairs) {
    EXPECT_EQ(towlower(static_cast<WCHAR>(c.upper)), c.lower) << static_cast<int>(c.upper);
    EXPECT_EQ(towupper(static_cast<WCHAR>(c.lower)), c.upper) << static_cast<int>(c.lower);
  }
  // Characters without a one-to-one mapping, or whose mapping would reach ASCII, stay.
  for (char16_t c : {u'\u00DF', u'\u0130', u'\u0131', u'\u017F', u'\u212A', u'1', u'_', u'\u00D7'}) {
    EXPECT_EQ(towlower(static_cast<WCHAR>(c)), c);
    EXPECT_EQ(towupper(static_cast<WCHAR>(c)), c);
  }
  EXPECT_EQ(towupper(static_cast<WCHAR>(u'\u00B5')), u'\u039C');  // micro sign to capital mu
  EXPECT_EQ(towupper(static_cast<WCHAR>(u'\u03C2')), u'\u03A3');  // final sigma

  WCHAR text[] = u"Größe ÄÖÜ Ωmega Привет";
  CharUpperW(text);
  EXPECT_EQ(std::u16string(text), u"GRÖßE ÄÖÜ ΩMEGA ПРИВЕТ");
  CharLowerW(text);
  EXPECT_EQ(std::u16string(text), u"größe äöü ωmega привет");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(uintptr_t{u'q'}))), uintptr_t{u'Q'});
}

TEST(Compare, CaseBlindAndWordOrder) {
  EXPECT_EQ(_wcsicmp(u"C:\\Windows\\ÄRGER", u"c:\\windows\\ärger"), 0);
  EXPECT_LT(_wcsicmp(u"abc", u"ABD"), 0);
  EXPECT_GT(_wcsicmp(u"abcd", u"ABC"), 0);
  EXPECT_LT(_wcsicmp(u"_", u"a"), 0);  // compared in lower case: '_' (0x5F) < 'a'
  EXPECT_EQ(_wcsnicmp(u"Program Files", u"PROGRAM DATA", 8), 0);
  EXPECT_NE(_wcsnicmp(u"Program Files", u"PROGRAM DATA", 9), 0);
  EXPECT_EQ(lstrcmpiW(u"Straße", u"STRASSE") != 0, true);  // no expansion of ß
  EXPECT_EQ(lstrcmpiW(u"Hello", u"hELLO"), 0);
  EXPECT_EQ(lstrcmpW(u"a", u"B"), -1);  // word order, not code order
  EXPECT_EQ(lstrcmpW(u"a", u"A"), -1);  // lower before upper only on a tie
  EXPECT_EQ(lstrcmpW(u"ab", u"Aa"), 1);
  EXPECT_EQ(lstrcmpW(nullptr, u""), 0);
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrlenW(u"four"), 4);
  WCHAR buffer[4];
  lstrcpynW(buffer, u"abcdef", 4);
  EXPECT_EQ(std::u16string(buffer), u"abc");
}

TEST(Parse, NumbersAsTheCrtReadsThem) {
  EXPECT_EQ(_wtoi(u"07"), 7);
  EXPECT_EQ(_wtoi(u"3x"), 3);
  EXPECT_EQ(_wtoi(u"abc"), 0);
  EXPECT_EQ(_wtoi(u"  -12"), -12);
  EXPECT_EQ(_wtoi(u"+5"), 5);
  WCHAR* end = nullptr;
  const WCHAR* big = u"99999999999 rest";
  errno = 0;
  EXPECT_EQ(wcstol(big, &end, 10), 2147483647);  // LONG is 32 bits
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(std::u16string(end), u" rest");
  EXPECT_EQ(wcstol(u"-99999999999", nullptr, 10), -2147483647 - 1);
  EXPECT_EQ(wcstol(u"0x1F", nullptr, 16), 31);
  EXPECT_EQ(wcstol(u"ff", nullptr, 16), 255);
  EXPECT_EQ(wcstol(u"0x10", nullptr, 0), 16);
  EXPECT_EQ(wcstol(u"010", nullptr, 0), 8);
  EXPECT_EQ(wcstoul(u"FFFFFFFF", nullptr, 16), 0xFFFFFFFFu);
  EXPECT_EQ(wcstoul(u"1FFFFFFFF", nullptr, 16), 0xFFFFFFFFu);
  const WCHAR* none = u"zz";
  EXPECT_EQ(wcstol(none, &end, 10), 0);
  EXPECT_EQ(end, none);
  EXPECT_EQ(_wcstoi64(u"-9223372036854775808", nullptr, 10), INT64_MIN);
  EXPECT_EQ(_wtoi64(u"12345678901"), 12345678901ll);
}

TEST(Split, PathsAndTokens) {
  WCHAR drive[_MAX_DRIVE], dir[_MAX_DIR], name[_MAX_FNAME], ext[_MAX_EXT];
  ASSERT_EQ(_wsplitpath_s(u"C:\\Program Files\\App\\tool.v2.exe", drive, _MAX_DRIVE, dir, _MAX_DIR, name, _MAX_FNAME,
                          ext, _MAX_EXT),
            0);
  EXPECT_EQ(std::u16string(drive), u"C:");
  EXPECT_EQ(std::u16string(dir), u"\\Program Files\\App\\");
  EXPECT_EQ(std::u16string(name), u"tool.v2");
  EXPECT_EQ(std::u16string(ext), u".exe");
  ASSERT_EQ(_wsplitpath_s(u"file", nullptr, 0, dir, _MAX_DIR, name, _MAX_FNAME, ext, _MAX_EXT), 0);
  EXPECT_EQ(std::u16string(dir), u"");
  EXPECT_EQ(std::u16string(name), u"file");
  EXPECT_EQ(std::u16string(ext), u"");
  ASSERT_EQ(_wsplitpath_s(u"\\dir.d\\noext", drive, _MAX_DRIVE, dir, _MAX_DIR, name, _MAX_FNAME, ext, _MAX_EXT), 0);
  EXPECT_EQ(std::u16string(dir), u"\\dir.d\\");
  EXPECT_EQ(std::u16string(ext), u"");
  WCHAR small[4];
  EXPECT_EQ(_wsplitpath_s(u"C:\\dir\\longname.txt", drive, _MAX_DRIVE, dir, _MAX_DIR, small, 4, ext, _MAX_EXT), 34);
  EXPECT_EQ(dir[0], 0);

  WCHAR list[] = u";;a;bb;;c;";
  WCHAR* context = nullptr;
  std::u16string joined;
  for (WCHAR* t = wcstok_s(list, u";", &context); t; t = wcstok_s(nullptr, u";", &context))
    joined += t + std::u16string(u"|");
  EXPECT_EQ(joined, u"a|bb|c|");
}

TEST(Format, WideConversionsTheSuiteUses) {
  WCHAR buffer[1100];
  wsprintfW(buffer, u"%I64d|%I64u|%d|%7ld|%02x|%X|%u", -1234567890123ll, 18446744073709551615ull, -5, 42L, 7, 0xBEEFu,
            4000000000u);
  EXPECT_EQ(std::u16string(buffer), u"-1234567890123|18446744073709551615|-5|     42|07|BEEF|4000000000");
  wsprintfW(buffer, u"[%s] [%S] [%c] [%%] [%-4d] [%5s] [%.2s] [%08.3f]", u"wide", "narrow", u'W', 7, u"ab", u"xyz",
            3.14159);
  EXPECT_EQ(std::u16string(buffer), u"[wide] [narrow] [W] [%] [7   ] [   ab] [xy] [0003.142]");
  wsprintfW(buffer, u"%ls %hs %ws %s", u"l", "h", u"w", nullptr);
  EXPECT_EQ(std::u16string(buffer), u"l h w (null)");
  // wsprintfW stops at 1024 units.
  std::u16string long_text(2000, u'x');
  EXPECT_EQ(wsprintfW(buffer, u"%s", long_text.c_str()), 1023);
  EXPECT_EQ(swprintf(buffer, 5, u"%d", 123456), -1);
  EXPECT_EQ(swprintf(buffer, 16, u"%d-%s", 12, u"ab"), 5);
  EXPECT_EQ(std::u16string(buffer), u"12-ab");
  EXPECT_EQ(_snwprintf(buffer, 3, u"%s", u"abc"), 3);  // filled exactly: no NUL
  EXPECT_EQ(_snwprintf(buffer, 2, u"%s", u"abc"), -1);
  EXPECT_EQ(win::FormatW(u"%#x %+d %p", 255, 3, nullptr), u"0xff +3 0000000000000000");
}

TEST(CodePages, RoundTripsAndSizeQueries) {
  // UTF-8, all planes.
  const std::u16string wide = u"Zoë 日本 \U0001F600";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(bytes, 17);  // includes the NUL
  std::string narrow(bytes, '\0');
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, narrow.data(), bytes, nullptr, nullptr), bytes);
  const int units = MultiByteToWideChar(CP_UTF8, 0, narrow.c_str(), -1, nullptr, 0);
  EXPECT_EQ(units, static_cast<int>(wide.size() + 1));
  std::u16string back(units, u'\0');
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, narrow.c_str(), -1, back.data(), units), units);
  EXPECT_EQ(back.c_str(), wide);
  WCHAR two[2];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, narrow.c_str(), -1, two, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Invalid UTF-8 becomes U+FFFD, or an error when asked.
  WCHAR out[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0,
                                "a\xFF"
                                "b",
                                3, out, 8),
            3);
  EXPECT_EQ(out[1], 0xFFFD);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                "a\xFF"
                                "b",
                                3, out, 8),
            0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  const WCHAR lone[] = {u'a', 0xD800, u'b'};
  char eight[16];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, eight, 16, nullptr, nullptr), 0);
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, eight, 16, nullptr, &used), 0);  // no default char in UTF-8
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // CP_ACP is Windows-1252 whatever the host locale: every byte round-trips.
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::u16string ansi(all.size(), u'\0');
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, all.data(), 255, ansi.data(), 255), 255);
  EXPECT_EQ(ansi[0x80 - 1], u'\u20AC');
  EXPECT_EQ(ansi[0x81 - 1], u'\u0081');
  EXPECT_EQ(ansi[0xE9 - 1], u'\u00E9');
  std::string again(255, '\0');
  used = TRUE;
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, ansi.data(), 255, again.data(), 255, nullptr, &used), 255);
  EXPECT_EQ(again, all);
  EXPECT_FALSE(used);
  // Characters outside the page get the default character.
  char ansi_out[8];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a日€", 3, ansi_out, 8, nullptr, &used), 3);
  EXPECT_EQ(std::string(ansi_out, 3), "a?\x80");
  EXPECT_TRUE(used);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"日", 1, ansi_out, 8, "#", nullptr), 1);
  EXPECT_EQ(ansi_out[0], '#');

  // OEM 437 for short names.
  std::u16string oem(255, u'\0');
  ASSERT_EQ(MultiByteToWideChar(CP_OEMCP, 0, all.data(), 255, oem.data(), 255), 255);
  EXPECT_EQ(oem[0x80 - 1], u'\u00C7');
  EXPECT_EQ(oem[0xE1 - 1], u'\u00DF');
  EXPECT_EQ(oem[0xFF - 1], u'\u00A0');
  ASSERT_EQ(WideCharToMultiByte(437, 0, oem.data(), 255, again.data(), 255, nullptr, nullptr), 255);
  EXPECT_EQ(again, all);

  // UTF-7 (RFC 2152) for mail bodies.
  struct Utf7 {
    const char16_t* wide;
    const char* seven;
  } sevens[] = {
      {u"Hi Mom -\u263A-!", "Hi Mom -+Jjo--+ACE-"},
      {u"A\u2262\u0391.", "A+ImIDkQ."},
      {u"1 + 1", "1 +- 1"},
      {u"\u65E5\u672C\u8A9E", "+ZeVnLIqe-"},
  };
  for (const Utf7& c : sevens) {
    const std::u16string w = c.wide;
    const int need =
        WideCharToMultiByte(CP_UTF7, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(need, '\0');
    WideCharToMultiByte(CP_UTF7, 0, w.data(), static_cast<int>(w.size()), s.data(), need, nullptr, nullptr);
    EXPECT_EQ(s, c.seven);
    const int n = MultiByteToWideChar(CP_UTF7, 0, c.seven, -1, nullptr, 0);
    std::u16string decoded(n, u'\0');
    MultiByteToWideChar(CP_UTF7, 0, c.seven, -1, decoded.data(), n);
    EXPECT_EQ(decoded.c_str(), w);
  }
  EXPECT_EQ(MultiByteToWideChar(CP_UTF7, MB_ERR_INVALID_CHARS, "a", 1, out, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "a", 1, out, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CharNext, StepsOverSurrogatePairsAndStopsAtTheEnd) {
  const WCHAR text[] = u"a\U0001F600b";
  EXPECT_EQ(CharNextW(text), text + 1);
  EXPECT_EQ(CharNextW(text + 1), text + 3);
  EXPECT_EQ(CharNextW(text + 4), text + 4);
  EXPECT_EQ(CharNextW(nullptr), nullptr);
}
