// The advice's byte form: the exact bytes, the round trip, and the parse
// of short, damaged and over-long forms.
#include <gtest/gtest.h>

#include <vector>

#include "common/records/RegCleanerAdvice.h"
#include "win/errors.h"
#include "win/oleauto.h"

namespace {

using Bytes = std::vector<BYTE>;

// ByteSize and Write must agree to the byte: Write gets a bare pointer and no size, so a ByteSize
// that came out too small would let it run past the buffer.
Bytes Form(const CRegCleanerAdvice& advice) {
  Bytes bytes(advice.ByteSize());
  advice.Write(bytes.data());
  return bytes;
}

// Least significant byte first: 0xA becomes 0A 00 00 00.
void PutU32(Bytes& bytes, DWORD value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
}
// The count is in UTF-16 units, not bytes, and no terminator follows: u"S" becomes 01 00 00 00 53
// 00.
void PutText(Bytes& bytes, const std::u16string& text) {
  PutU32(bytes, static_cast<DWORD>(text.size()));
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
}

// Gathers the awkward cases in one advice: two equal issues in one list, empty names among real
// ones, an issue with no actions, and lists left empty between filled ones.
CRegCleanerAdvice Sample() {
  CRegCleanerAdvice advice;
  IssueActions whole;
  whole.flags = kDeleteKey;
  whole.subkey_names = {u"ignored", u""};  // travels, the clean ignores it
  advice.lists[kComActiveX].push_back({3, u"SOFTWARE\\Classes\\CLSID\\{A}", u"", whole});
  advice.lists[kComActiveX].push_back({3, u"SOFTWARE\\Classes\\CLSID\\{A}", u"", whole});
  IssueActions parts;
  parts.flags = kDeleteSubkeys | kDeleteValues | kReplaceValues;
  parts.subkey_names = {u"InprocServer32"};
  // The emoji is a surrogate pair, so this text counts 10 units, not 9.
  parts.value_names = {u"", u"Ünïcode \U0001F600"};
  parts.new_values = {{u"", u"C:\\x.exe"}, {u"a", u""}};
  advice.lists[kMruList].push_back({4, u"S-1-5-21-1\\Software", u"PC\\user", parts});
  advice.lists[kFonts].push_back({77, u"", u"", IssueActions{}});
  return advice;
}

TEST(RegCleanerAdviceTest, EmptyAdviceIsNineZeroCounts) {
  const CRegCleanerAdvice empty;
  EXPECT_EQ(Form(empty), Bytes(36, 0));
  // Starts out filled, so a Read that appended to the old lists, or kept them, would fail the
  // comparison.
  CRegCleanerAdvice parsed = Sample();
  ASSERT_EQ(CRegCleanerAdvice::Read(Bytes(36, 0).data(), 36, parsed), S_OK);
  EXPECT_EQ(parsed, empty);
}

TEST(RegCleanerAdviceTest, WritesTheExactLayout) {
  CRegCleanerAdvice advice;
  IssueActions actions;
  actions.flags = kDeleteSubkeys | kReplaceValues;
  actions.subkey_names = {u"S"};
  actions.new_values = {{u"n", u"vv"}};
  advice.lists[kStartup].push_back({4, u"K", u"", actions});

  Bytes expected;
  PutU32(expected, 0);  // list 0
  PutU32(expected, 1);  // list 1: one issue
  PutU32(expected, 4);
  PutText(expected, u"K");
  PutText(expected, u"");
  // Both flags in one u32; the three counted lists follow it in a fixed order: subkey names, value
  // names, new values.
  PutU32(expected, 0xA);
  PutU32(expected, 1);
  PutText(expected, u"S");
  // No value names: the zero count is still written, since the reader finds each list only by its
  // position.
  PutU32(expected, 0);
  PutU32(expected, 1);
  PutText(expected, u"n");
  PutText(expected, u"vv");
  for (int list = 2; list < 9; ++list) PutU32(expected, 0);

  EXPECT_EQ(Form(advice), expected);
  EXPECT_EQ(advice.ByteSize(), expected.size());
}

TEST(RegCleanerAdviceTest, RoundTripsThroughABstrFieldByFieldInOrder) {
  const CRegCleanerAdvice advice = Sample();
  BSTR bytes = nullptr;
  ASSERT_EQ(advice.ToBstr(&bytes), S_OK);
  EXPECT_EQ(SysStringByteLen(bytes), advice.ByteSize());
  // Holds for any advice, as the form consists of 4-byte numbers and 2-byte text units.
  EXPECT_EQ(advice.ByteSize() % 2, 0u);
  CRegCleanerAdvice parsed;
  ASSERT_EQ(CRegCleanerAdvice::FromBstr(bytes, parsed), S_OK);
  SysFreeString(bytes);
  // Compared after the BSTR is freed, so the parsed advice must own its text.
  EXPECT_EQ(parsed, advice);
  // The two equal issues stay two; parsing must not merge them.
  ASSERT_EQ(parsed.lists[kComActiveX].size(), 2u);
  EXPECT_EQ(parsed.lists[kMruList][0].actions.value_names[1], u"Ünïcode \U0001F600");
}

TEST(RegCleanerAdviceTest, TrailingBytesAreIgnored) {
  Bytes bytes = Form(Sample());
  bytes.insert(bytes.end(), {1, 2, 3, 4});
  CRegCleanerAdvice parsed;
  ASSERT_EQ(CRegCleanerAdvice::Read(bytes.data(), bytes.size(), parsed), S_OK);
  EXPECT_EQ(parsed, Sample());
}

TEST(RegCleanerAdviceTest, ShortOrDamagedFormsFailAndLeaveTheAdviceAlone) {
  const Bytes whole = Form(Sample());
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // 35 bytes hold eight counts and three bytes of the ninth; 32 hold exactly eight.
  std::vector<Case> cases = {
      {"nothing", {}},
      {"35 bytes", Bytes(35, 0)},
      {"ninth count missing", Bytes(32, 0)},
  };
  // Every cut of a real form before its end.
  for (std::size_t cut = 0; cut < whole.size(); cut += 3)
    cases.push_back({"cut", Bytes(whole.begin(), whole.begin() + cut)});
  // A count or a length larger than what remains.
  Bytes huge_count(36, 0);
  // The first list claims 0xFFFFFFFF issues with only 32 bytes left.
  huge_count[0] = 0xFF, huge_count[1] = 0xFF, huge_count[2] = 0xFF, huge_count[3] = 0xFF;
  cases.push_back({"issue count", huge_count});
  Bytes long_text;
  PutU32(long_text, 1);
  PutU32(long_text, 3);
  // The key path's length: 0x7FFFFFFF units would take 0xFFFFFFFE bytes, and 64 follow.
  PutU32(long_text, 0x7FFFFFFF);
  long_text.resize(long_text.size() + 64, 0);
  cases.push_back({"text length", long_text});

  for (const Case& c : cases) {
    // A fresh sample for each case, so that one case's damage cannot carry over into the next.
    CRegCleanerAdvice advice = Sample();
    EXPECT_EQ(CRegCleanerAdvice::Read(c.bytes.data(), c.bytes.size(), advice), E_FAIL)
        << c.what << " " << c.bytes.size();
    EXPECT_EQ(advice, Sample()) << c.what;
  }
  CRegCleanerAdvice advice = Sample();
  EXPECT_EQ(CRegCleanerAdvice::FromBstr(nullptr, advice), E_FAIL);
  EXPECT_EQ(advice, Sample());
}

}  // namespace
