// The trace eraser's byte strings against bytes written out by hand, and
// their readers, as the eraser calls them, against strings that do not hold
// what they announce.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "common/settings/ProductKey.h"
#include "state/privacy/CookieWhitelist.h"
#include "state/privacy/TraceRecords.h"
#include "state/privacy/TraceStatistics.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/registry.h"

namespace {

// Writes two lower-case digits for a byte, high half first, so fields appear in stored order: the
// 32-bit number 0x1F reads "1f000000". Comparing these strings rather than the vectors makes a
// failed check print both layouts legibly.
std::string Hex(const std::vector<BYTE>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (BYTE b : bytes) text += std::string{kDigits[b >> 4], kDigits[b & 15]};
  return text;
}

// The inverse of Hex, two digits to a byte: "0a00" gives {0x0A, 0x00}, and "" gives no bytes at
// all, which one of the damaged values below relies on. A last digit without a partner is dropped.
std::vector<BYTE> Bytes(const std::string& hex) {
  std::vector<BYTE> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The advice as Fix reads it: bytes behind it are passed over.
bool ReadPlan(const BYTE* data, size_t size, CAllUsersBrowserAdvice* plan) {
  return SUCCEEDED(ReadBrowserAdvice(data, size, *plan, kAnyTrailingBytes));
}

// Plans compare by their bytes.
std::string PlanHex(const CAllUsersBrowserAdvice& plan) { return Hex(WriteBrowserAdvice(plan)); }

// Holds one of each part the layout has: a user, an item record, a cookie list and a cookie, whose
// empty value covers a text of length zero. A change here needs the same change in kSamplePlanHex
// and in the offsets that the overstated counts are written to.
CAllUsersBrowserAdvice SamplePlan() {
  CAllUsersBrowserAdvice plan;
  plan.cleaningMethod = 0x1F;
  plan.browsers = 0xF;
  plan.internetExplorerItems = 1;
  UserBrowserAdvice user;
  user.user = u"S-1";
  user.itemCounts.push_back({8, 0, 3, 0});
  user.cookieLists.push_back({2, 0, {{u"a", u"", u"h"}}});
  plan.users.push_back(user);
  return plan;
}

// The 75 bytes of SamplePlan, one field to a line. Numbers are 32 bits, low byte first, and a text
// is its length in characters followed by two bytes for each. The counts and text lengths stand at
// 8 (users), 12 (user text), 22 (records), 42 (lists), 54 (cookies), 58, 64 and 68 (the cookie's
// texts); the purge flag is the single byte at 74.
const char kSamplePlanHex[] =
    "1f000000"
    "0f000000"
    "01000000"
    "03000000"
    "53002d003100"
    "01000000"
    "08000000"
    "00000000"
    "03000000"
    "00000000"
    "01000000"
    "02000000"
    "00000000"
    "01000000"
    "01000000"
    "6100"
    "00000000"
    "01000000"
    "6800"
    "01";

TEST(TracePlanBytes, MatchTheLayoutAndReadBack) {
  const std::vector<BYTE> bytes = WriteBrowserAdvice(SamplePlan());
  EXPECT_EQ(Hex(bytes), kSamplePlanHex);
  CAllUsersBrowserAdvice back;
  ASSERT_TRUE(ReadPlan(bytes.data(), bytes.size(), &back));
  // Writing the plan again after reading it shows that no field was lost or moved, without
  // comparing the members one by one.
  EXPECT_EQ(PlanHex(back), PlanHex(SamplePlan()));

  // One user without counts or cookie lists: 4 + 4 + 4 + (4 + 2 × 8) + 4 + 4 + 1.
  CAllUsersBrowserAdvice bare;
  bare.users.push_back({u"S-1-5-21", {}, {}});
  EXPECT_EQ(WriteBrowserAdvice(bare).size(), 41u);
  // No user at all: the masks, a zero count and the purge flag.
  EXPECT_EQ(Hex(WriteBrowserAdvice(CAllUsersBrowserAdvice{3, 1, {}, 0})),
            "030000000100000000000000"
            "00");
}

TEST(TracePlanBytes, EveryShortOrOverstatedStringIsRefusedWithThePlanUntouched) {
  const std::vector<BYTE> whole = Bytes(kSamplePlanHex);
  CAllUsersBrowserAdvice untouched = SamplePlan();
  // The marker 77 differs from the 0x1F in the bytes, so a reader that had stored even the first
  // field before failing would show up in the comparison.
  untouched.cleaningMethod = 77;
  // Takes all the proper prefixes, from no bytes to 74 of the 75; the longest lacks nothing but
  // the purge flag and must still be refused.
  for (size_t size = 0; size < whole.size(); ++size) {
    CAllUsersBrowserAdvice plan = untouched;
    EXPECT_FALSE(ReadPlan(whole.data(), size, &plan)) << size;
    EXPECT_EQ(PlanHex(plan), PlanHex(untouched));
  }
  // A null pointer with a length that is not zero has to be refused before a byte is read.
  EXPECT_FALSE(ReadPlan(nullptr, 5, &untouched));
  // Counts far beyond the bytes: profiles, records, lists, cookies, a text.
  for (size_t at : {8u, 12u, 22u, 42u, 54u, 58u, 68u}) {
    std::vector<BYTE> bad = whole;
    // The fourth byte of a count is its highest, so 01000000 becomes 0x7F000001. The reader has to
    // check such a number against the bytes left before it makes room for or walks that many
    // entries.
    bad[at + 3] = 0x7F;
    CAllUsersBrowserAdvice plan;
    EXPECT_FALSE(ReadPlan(bad.data(), bad.size(), &plan)) << at;
  }
  // Bytes behind the purge flag are not read.
  std::vector<BYTE> padded = whole;
  padded.push_back(0);
  CAllUsersBrowserAdvice plan;
  EXPECT_TRUE(ReadPlan(padded.data(), padded.size(), &plan));
  EXPECT_EQ(PlanHex(plan), PlanHex(SamplePlan()));
}

TEST(TraceResultBytes, MatchTheLayoutAndReadBack) {
  // The members stand in the order kind, browser, count before, count after, result, user. Before
  // and after are both 5 here, and the failure code 0x80070005 is stored low byte first as
  // 05000780.
  const std::list<TraceResult> results = {{1, 2, 5, 5, static_cast<int32_t>(0x80070005), u"S"}};
  const std::vector<BYTE> bytes = WriteTraceResults(results);
  EXPECT_EQ(Hex(bytes),
            "01000000"
            "01000000"
            "02000000"
            "05000000"
            "05000000"
            "05000780"
            "01000000"
            "5300");
  std::list<TraceResult> back;
  ASSERT_EQ(ReadTraceResults(bytes.data(), bytes.size(), back), S_OK);
  EXPECT_EQ(back, results);
  EXPECT_EQ(Hex(WriteTraceResults({})), "00000000");
  // Length 0 fails too: a list without results is four zero bytes, not an empty string. The
  // white-list string differs here, since its reader takes no bytes as an empty list.
  for (size_t size = 0; size < bytes.size(); ++size) EXPECT_EQ(ReadTraceResults(bytes.data(), size, back), E_FAIL);
}

TEST(CookieWhitelistBytes, StringAndRegistryValue) {
  const CookieWhitelist list = {{u"n", u"k", 2}};
  const std::vector<BYTE> bytes = WriteCookieWhitelistBlob(list);
  EXPECT_EQ(Hex(bytes),
            "01000000"
            "01000000"
            "6e00"
            "01000000"
            "6b00"
            "02000000");
  // The registry value puts a length before the string and two zero bytes after it, and the length
  // counts those two: 20 + 2 = 22, or 0x16. An empty list gives 4 + 2 = 6.
  EXPECT_EQ(Hex(CookieWhitelistValueData(list)), "16000000" + Hex(bytes) + "0000");
  EXPECT_EQ(Hex(CookieWhitelistValueData({})),
            "06000000"
            "00000000"
            "0000");
  CookieWhitelist back;
  ASSERT_TRUE(ParseCookieWhitelist(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back, list);
  const std::vector<BYTE> value = CookieWhitelistValueData(list);
  // Emptied so that the next comparison rests on the second reader and not on what the first one
  // left.
  back.clear();
  ASSERT_TRUE(ParseCookieWhitelistValueData(value.data(), value.size(), &back));
  EXPECT_EQ(back, list);
}

TEST(CookieWhitelistBytes, DamagedStringsAndValuesAreRefused) {
  const CookieWhitelist kept = {{u"x", u"y", 1}};
  const std::vector<BYTE> bytes = WriteCookieWhitelistBlob(CookieWhitelist{{u"n", u"k", 2}});
  CookieWhitelist list = kept;
  // Starts at 1 because a length of 0 is no damage for this reader; that case follows the loop and
  // empties the list.
  for (size_t size = 1; size < bytes.size(); ++size) {
    EXPECT_FALSE(ParseCookieWhitelist(bytes.data(), size, &list)) << size;
    EXPECT_EQ(list, kept);
  }
  EXPECT_TRUE(ParseCookieWhitelist(nullptr, 0, &list));
  EXPECT_TRUE(list.empty());

  struct Case {
    const char* hex;
    bool accepted;
  };
  // Each value is a length N and then what should be N bytes, the last two being the terminator.
  // So N = 10 with six bytes behind it is refused, and so are counts of 5 or 0xffffffff with no
  // entry following.
  const Case cases[] = {
      {"", false},         // no length
      {"000000", false},   // a short length
      {"00000000", true},  // N = 0: an empty list
      {"01000000"
       "00",
       false},  // N = 1: less than its terminator
      {"02000000"
       "0000",
       true},  // N = 2: no list bytes, an empty list
      {"0a000000"
       "00000000"
       "0000",
       false},  // N beyond the value
      {"06000000"
       "05000000"
       "0000",
       false},  // five entries announced, none there
      {"06000000"
       "ffffffff"
       "0000",
       false},
  };
  for (const Case& c : cases) {
    const std::vector<BYTE> value = Bytes(c.hex);
    // Refilled for each case, so that an accepted value must be seen to empty the list and a
    // refused one to leave the entry in it.
    list = kept;
    EXPECT_EQ(ParseCookieWhitelistValueData(value.data(), value.size(), &list), c.accepted) << c.hex;
    if (c.accepted)
      EXPECT_TRUE(list.empty()) << c.hex;
    else
      EXPECT_EQ(list, kept) << c.hex;
  }
}

TEST(CookieWhitelistStore, ReadsEmptyWritesWholeAndRefusesDamage) {
  // The value has to be absent for the first read, whatever an earlier test stored. The list then
  // starts with an entry, which shows that the read empties it.
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, kCookieWhitelistValue);
  CookieWhitelist list = {{u"x", u"y", 1}};
  ASSERT_EQ(ReadCookieWhitelist(&list), S_OK) << "a value never written reads as an empty list";
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(Hex(WriteCookieWhitelistBlob(list)), "00000000");

  ASSERT_EQ(WriteCookieWhitelist({}), S_OK);
  DWORD type = 0;
  std::vector<BYTE> stored;
  ASSERT_EQ(win::registry::GetRaw(HKEY_LOCAL_MACHINE, kProductKey, kCookieWhitelistValue, &type, &stored), 0);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(Hex(stored), "06000000000000000000");

  const CookieWhitelist two = {{u"SID", u".example.org", 2}, {u"site", u"C:\\c\\a@site[1].txt", 1}};
  ASSERT_EQ(WriteCookieWhitelist(two), S_OK);
  ASSERT_EQ(ReadCookieWhitelist(&list), S_OK);
  EXPECT_EQ(list, two);

  const std::vector<BYTE> damaged = Bytes(
      "01000000"
      "00");
  ASSERT_EQ(
      win::registry::SetBinary(HKEY_LOCAL_MACHINE, kProductKey, kCookieWhitelistValue, damaged.data(), damaged.size()),
      0);
  EXPECT_EQ(ReadCookieWhitelist(&list), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  // The failed read leaves the caller's list as the last good read filled it.
  EXPECT_EQ(list, two);
  // The damaged value must not stay behind, because a clean-all reads the white list before it
  // starts and would be refused.
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, kCookieWhitelistValue);
}

TEST(CookieWhitelistMatching, NameKeyAndBrowserExactly) {
  const CookieWhitelist whitelist = {{u"SID", u".example.org", 2}, {u"site", u"C:\\a.txt", 1}};
  const CookieList cookies = {
      {u"SID", u"v", u".example.org"},  // kept for Firefox
      {u"sid", u"v", u".example.org"},  // another letter case: not kept
      {u"SID", u"v", u".Example.org"},
      {u"other", u"", u".example.org"},
  };
  // The first cookie alone matches in name, key and browser, so 4 - 1 = 3 remain. With browser 8
  // the same entry does not apply and all 4 count.
  EXPECT_EQ(CountCookiesNotWhitelisted(whitelist, cookies, 2), 3);
  EXPECT_EQ(CountCookiesNotWhitelisted(whitelist, cookies, 8), 4) << "an entry holds only for its own browser";
  EXPECT_EQ(CountCookiesNotWhitelisted({}, cookies, 2), 4);
  // For browser 1 the key is the path of the cookie's file, and it too is compared with its letter
  // case: the second path differs in one letter and counts.
  EXPECT_EQ(CountCookiesNotWhitelisted(whitelist, {{u"site", u"", u"C:\\a.txt"}, {u"site", u"", u"C:\\A.txt"}}, 1), 1);
}

TEST(TraceStatisticsBytes, MatchTheLayout) {
  EXPECT_EQ(Hex(WriteTraceStatistics({})), "00000000");
  // A point takes 12 bytes: the date as an 8-byte double, then a 32-bit count. 1.5 is
  // 0x3FF8000000000000, stored low byte first as 000000000000f83f; the count 0xffffffff shows that
  // the full unsigned range fits.
  EXPECT_EQ(Hex(WriteTraceStatistics({{1.5, 7}, {2.0, 0xffffffffu}})),
            "02000000"
            "000000000000f83f"
            "07000000"
            "0000000000000040"
            "ffffffff");
}

}  // namespace
