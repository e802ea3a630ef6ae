// LZNT1 decompression on hand-made streams: literals, back references
// (overlapping ones, and ones past 16 bytes of output where the split of a
// reference's bits changes), stored chunks, short chunks followed by more,
// the end mark, and damaged input refused without a read outside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win/kernel.h"

namespace {

using Bytes = std::vector<UCHAR>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// out holds data only when status is a success; a refused stream leaves it empty.
struct Decompressed {
  NTSTATUS status;
  Bytes out;
};

Decompressed Decompress(const Bytes& in, ULONG out_size = 65536) {
  // The 0xEE filling makes output that was counted but not written show up as a mismatch.
  Bytes out(out_size, 0xEE);
  ULONG produced = 0;
  const NTSTATUS status = RtlDecompressBuffer(COMPRESSION_FORMAT_LZNT1, out.data(), out_size, in.data(),
                                              static_cast<ULONG>(in.size()), &produced);
  out.resize(NT_SUCCESS(status) ? produced : 0);
  return {status, out};
}

TEST(Lznt1Test, HandMadeStreams) {
  Bytes stored_data;
  for (int i = 0; i < 4096; ++i) stored_data.push_back(static_cast<UCHAR>(i * 13));
  // The little-endian header 0x3FFF has its top bit clear for a stored chunk, signature 3 below
  // it, and 0xFFF for 4096 data bytes minus one.
  const Bytes stored = Cat({{0xFF, 0x3F}, stored_data});
  // 17 literals, then 3 bytes from 17 back: at 17 bytes out a reference
  // has 11 length bits and 5 displacement bits.
  const Bytes split = Cat({{0x15, 0xB0, 0x00}, Text("01234567"), {0x00}, Text("89abcdef"), {0x02, 'g', 0x00, 0x80}});
  // A header of 0xB005 means compressed, signature 3 and six data bytes. Flag bits are used from
  // the lowest, so 0x08 makes the fourth item a reference. Early in a chunk, 0x2003 splits into 4
  // displacement and 12 length bits: 2 + 1 = 3 back, 3 + 3 = 6 bytes. The overlapping 0x0006
  // copies 9 bytes from 1 back, reading bytes it has just written. After 17 bytes, 0x8000 splits 5
  // to 11: 16 + 1 = 17 back, 3 bytes.
  const struct {
    const char* name;
    Bytes in;
    // A chunk stands for 4096 bytes of output, so "xyz" is padded with 4093 zeros, but only
    // because another chunk follows; a last short chunk is not padded. A zero header ends the
    // stream and the chunk after it is ignored.
    Bytes expected;
  } cases[] = {
      {"literals", {0x03, 0xB0, 0x00, 'a', 'b', 'c'}, Text("abc")},
      {"reference", {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20}, Text("abcabcabc")},
      {"overlapping reference", {0x03, 0xB0, 0x02, 'a', 0x06, 0x00}, Text("aaaaaaaaaa")},
      {"split after 16 bytes", split, Text("0123456789abcdefg012")},
      {"stored chunk", stored, stored_data},
      {"short chunk then another", Cat({{0x03, 0xB0, 0x00, 'x', 'y', 'z'}, {0x02, 0xB0, 0x00, 'q', 'r'}}),
       Cat({Text("xyz"), Bytes(4093, 0), Text("qr")})},
      {"end mark", {0x03, 0xB0, 0x00, 'a', 'b', 'c', 0x00, 0x00, 0x03, 0xB0, 0x00, 'd', 'e', 'f'}, Text("abc")},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    const Decompressed result = Decompress(c.in);
    EXPECT_EQ(result.status, STATUS_SUCCESS) << c.name;
    EXPECT_EQ(result.out, c.expected) << c.name;
  }
}

TEST(Lznt1Test, DamagedInputIsRefused) {
  // The far reference, 0x3000, goes 4 back with one byte written; the long chunk claims 17 data
  // bytes where two follow; the wrong signature is 0 in place of 3.
  const struct {
    const char* name;
    Bytes in;
  } cases[] = {
      {"reference before any output", {0x03, 0xB0, 0x01, 0x00, 0x00, 'a'}},
      {"reference further back than the output", {0x03, 0xB0, 0x02, 'a', 0x00, 0x30}},
      {"chunk longer than the input", {0x10, 0xB0, 0x00, 'a'}},
      {"reference cut after one byte", {0x02, 0xB0, 0x02, 'a', 0x06}},
      {"wrong signature bits", {0x03, 0x80, 0x00, 'a', 'b', 'c'}},
  };
  for (const auto& c : cases) EXPECT_EQ(Decompress(c.in).status, STATUS_BAD_COMPRESSION_BUFFER) << c.name;
}

TEST(Lznt1Test, OutputStopsAtTheBufferAndOtherFormatsAreRefused) {
  // The stream holds nine bytes, but a full output buffer is a success with the first five, not an
  // error.
  const Decompressed cut = Decompress({0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20}, 5);
  EXPECT_EQ(cut.status, STATUS_SUCCESS);
  EXPECT_EQ(cut.out, Text("abcab"));
  UCHAR out[4];
  // Starts at 1 so that the final check for 0 proves that a refused call wrote it.
  ULONG produced = 1;
  const UCHAR in[2] = {0, 0};
  // The two reserved format values are invalid parameters, while 3 is refused as a format that is
  // not supported.
  EXPECT_EQ(RtlDecompressBuffer(COMPRESSION_FORMAT_NONE, out, 4, in, 2, &produced), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlDecompressBuffer(COMPRESSION_FORMAT_DEFAULT, out, 4, in, 2, &produced), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlDecompressBuffer(3, out, 4, in, 2, &produced), STATUS_UNSUPPORTED_COMPRESSION);
  EXPECT_EQ(produced, 0u);
}

TEST(NameExpressionTest, WildcardsAndDosForms) {
  // The DOS forms differ from * and ?: < runs up to the last dot, so it takes "A.B"; > may match
  // nothing before a dot; and a quotation mark stands for a dot or for the end of the name.
  const struct {
    const char16_t* expression;
    const char16_t* name;
    bool match;
  } cases[] = {
      {u"*.EXE", u"SMSS.EXE", true},  {u"*.EXE", u"SMSS.DLL", false},
      {u"S?SS.*", u"SMSS.EXE", true}, {u"*", u"", true},
      {u"<.EXE", u"A.B.EXE", true},   {u"A>.TXT", u"A.TXT", true},
      {u"A\"TXT", u"A.TXT", true},    {u"A\"", u"A", true},
      {u"ABC", u"ABCD", false},
  };
  for (const auto& c : cases) {
    UNICODE_STRING expression, name;
    RtlInitUnicodeString(&expression, c.expression);
    RtlInitUnicodeString(&name, c.name);
    EXPECT_EQ(FsRtlIsNameInExpression(&expression, &name, FALSE, nullptr) != FALSE, c.match)
        << std::string(c.expression, c.expression + expression.Length / 2);
  }
  UNICODE_STRING lower, upper;
  RtlInitUnicodeString(&lower, u"smss.exe");
  RtlInitUnicodeString(&upper, u"*.EXE");
  // The expression comes first and is given in upper case; with TRUE the lower-case name is folded
  // to meet it.
  EXPECT_TRUE(FsRtlIsNameInExpression(&upper, &lower, TRUE, nullptr));
}

}  // namespace
