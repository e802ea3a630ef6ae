// The record writer's bytes, and the bounded reader over them and over
// damaged records.
#include <gtest/gtest.h>

#include <vector>

#include "common/bytes/ByteReader.h"
#include "common/bytes/ByteWriter.h"
#include "common/bytes/StreamFields.h"
#include "win/errors.h"

namespace {

const std::vector<BYTE> kGolden = {
    0x7F,                                            // u8
    0x78, 0x56, 0x34, 0x12,                          // u32 0x12345678
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,  // f64 1.5
    0x02, 0x00, 0x00, 0x00, 0x41, 0x00, 0xE9, 0x20,  // text u"A\u20E9"
};

TEST(BytesTest, SizedAndAppendingWritersWriteTheGoldenBytes) {
  const std::u16string text = u"A\u20E9";
  std::vector<BYTE> sized(kStreamU8Size + kStreamU32Size + kStreamF64Size + StreamTextSize(text));
  BYTE* at = SerializeByte(sized.data(), 0x7F);
  at = SerializeInt32(at, 0x12345678);
  at = SerializeDouble(at, 1.5);
  at = SerializeString(at, text);
  EXPECT_EQ(at, sized.data() + sized.size());
  EXPECT_EQ(sized, kGolden);

  std::vector<BYTE> appended;
  CByteWriter writer(appended);
  writer.U8(0x7F);
  writer.U32(0x12345678);
  writer.F64(1.5);
  writer.Text(text);
  EXPECT_EQ(appended, kGolden);

  std::vector<BYTE> wide;
  CByteWriter more(wide);
  more.U16(0xBEEF);
  more.I32(-2);
  more.U64(0x0102030405060708ull);
  more.Units(u"z");
  EXPECT_EQ(wide, (std::vector<BYTE>{0xEF, 0xBE, 0xFE, 0xFF, 0xFF, 0xFF, 8, 7, 6, 5, 4, 3, 2, 1, 0x7A, 0x00}));
}

TEST(BytesTest, NulTextsCountTheirBytesAndEndAtTheirNul) {
  std::vector<BYTE> bytes;
  CByteWriter writer(bytes);
  writer.NulText(u"ab");
  writer.NulText(u"");
  EXPECT_EQ(bytes, (std::vector<BYTE>{6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 2, 0, 0, 0, 0, 0}));

  // A NUL inside ends the text, an odd last byte is passed over, and a
  // count past the end is refused with the text kept.
  const std::vector<BYTE> stored = {7, 0, 0, 0, 'x', 0, 0, 0, 'y', 0, 9, 3, 0, 0, 0, 'z', 0};
  CByteReader reader(stored.data(), stored.size());
  std::u16string first, second = u"kept";
  ASSERT_TRUE(reader.NulText(&first));
  EXPECT_EQ(first, u"x");
  EXPECT_FALSE(reader.NulText(&second));
  EXPECT_EQ(second, u"kept");
  EXPECT_EQ(reader.Left(), 6u);
}

TEST(BytesTest, ReaderReadsBackEveryField) {
  CByteReader reader(kGolden.data(), kGolden.size());
  BYTE u8 = 0;
  uint32_t u32 = 0;
  double f64 = 0;
  std::u16string text;
  ASSERT_TRUE(reader.U8(&u8));
  ASSERT_TRUE(reader.U32(&u32));
  ASSERT_TRUE(reader.F64(&f64));
  ASSERT_TRUE(reader.Text(&text));
  EXPECT_EQ(u8, 0x7F);
  EXPECT_EQ(u32, 0x12345678u);
  EXPECT_EQ(f64, 1.5);
  EXPECT_EQ(text, u"A\u20E9");
  EXPECT_EQ(reader.Left(), 0u);
  EXPECT_FALSE(reader.U8(&u8));
}

TEST(BytesTest, ReaderRefusesWhatRunsPastTheEnd) {
  // A text whose count claims more units than are left: refused, and the
  // reader stays before the count.
  const std::vector<BYTE> long_count = {0x05, 0x00, 0x00, 0x00, 0x41, 0x00};
  CByteReader text_reader(long_count.data(), long_count.size());
  std::u16string text = u"kept";
  EXPECT_FALSE(text_reader.Text(&text));
  EXPECT_EQ(text_reader.Left(), long_count.size());

  // A count of items larger than the bytes that could hold them.
  const std::vector<BYTE> huge = {0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  CByteReader list_reader(huge.data(), huge.size());
  uint32_t count = 0;
  EXPECT_FALSE(list_reader.Count(&count, 1));
  EXPECT_TRUE(list_reader.Count(&count, 0));

  // Short fields of every width.
  const std::vector<BYTE> three = {1, 2, 3};
  CByteReader short_reader(three.data(), three.size());
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  double f64 = 0;
  EXPECT_FALSE(short_reader.U32(&u32));
  EXPECT_FALSE(short_reader.U64(&u64));
  EXPECT_FALSE(short_reader.F64(&f64));
  EXPECT_FALSE(short_reader.Skip(4));
  ASSERT_TRUE(short_reader.U16(&u16));
  EXPECT_EQ(u16, 0x0201);
  EXPECT_FALSE(short_reader.U16(&u16));
  EXPECT_EQ(short_reader.Left(), 1u);
}

}  // namespace

// The fields on a memory stream: the counted text with its terminator,
// numbers little-endian, and a damaged count refused before anything is
// read or allocated, with the result the caller names.
TEST(StreamFieldsTest, FieldsRoundTripAndDamageAnswersTheCallersResult) {
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(WriteStreamU32(stream, 0x12345678), S_OK);
  ASSERT_EQ(WriteStreamF64(stream, 1.5), S_OK);
  ASSERT_EQ(WriteStreamText(stream, u"A\u20E9"), S_OK);
  ASSERT_EQ(WriteStreamText(stream, u""), S_OK);
  LARGE_INTEGER zero{};
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  std::vector<BYTE> bytes(4 + 8 + 10 + 6);
  ASSERT_EQ(ReadStreamExact(stream, bytes.data(), static_cast<ULONG>(bytes.size())), S_OK);
  EXPECT_EQ(bytes, (std::vector<BYTE>{0x78, 0x56, 0x34, 0x12, 0,    0,    0, 0, 0, 0, 0xF8, 0x3F, 6, 0,
                                      0,    0,    0x41, 0,    0xE9, 0x20, 0, 0, 2, 0, 0,    0,    0, 0}));

  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  std::uint32_t number = 0;
  double real = 0;
  std::u16string text, empty = u"x";
  EXPECT_EQ(ReadStreamU32(stream, number), S_OK);
  EXPECT_EQ(ReadStreamF64(stream, real), S_OK);
  EXPECT_EQ(ReadStreamText(stream, text), S_OK);
  EXPECT_EQ(ReadStreamText(stream, empty), S_OK);
  EXPECT_EQ(number, 0x12345678u);
  EXPECT_EQ(real, 1.5);
  EXPECT_EQ(text, u"A\u20E9");
  EXPECT_EQ(empty, u"");
  // At the end: a short read gives the caller's result.
  EXPECT_EQ(ReadStreamU32(stream, number, S_FALSE), S_FALSE);
  EXPECT_EQ(ReadStreamU32(stream, number), E_FAIL);
  // A count larger than what is left is refused and nothing is read.
  ASSERT_EQ(WriteStreamU32(stream, 0x7FFFFFF0), S_OK);
  ASSERT_EQ(WriteStreamU32(stream, 0x00410041), S_OK);
  LARGE_INTEGER back{};
  back.QuadPart = -8;
  ASSERT_EQ(stream->Seek(back, STREAM_SEEK_CUR, nullptr), S_OK);
  const HRESULT damaged = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  EXPECT_EQ(ReadStreamText(stream, text, damaged), damaged);
  std::uint64_t left = 0;
  ASSERT_EQ(StreamBytesLeft(stream, left), S_OK);
  EXPECT_EQ(left, 4u);
  // A text without its terminator ends with the bytes it has.
  EXPECT_EQ(ReadStreamTextBytes(stream, 4, text), S_OK);
  EXPECT_EQ(text, u"AA");
  stream->Release();
}
