// Base64 coding (see Base64.h).
#include "utils/Base64.h"

#include <array>
#include <cstring>

namespace nq2utils {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotInAlphabet = 0xFE;
constexpr uint8_t kFill = 0xFF;

// Built at compile time, so that threads never race to build it. A byte
// and the same byte with its top bit set decode alike.
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kNotInAlphabet;
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<uint8_t>(kAlphabet[i]);
    table[c] = static_cast<uint8_t>(i);
    table[c + 128] = static_cast<uint8_t>(i);
  }
  table['='] = kFill;
  table['=' + 128] = kFill;
  return table;
}
constexpr std::array<uint8_t, 256> kDecodeTable = MakeDecodeTable();

// Buffers grow to the next 4096-byte step above the request and are zeroed.
void Reserve(std::unique_ptr<uint8_t[]>& buffer, uint32_t& capacity, uint32_t& length, uint32_t n) {
  if (!buffer || capacity < n) {
    const uint64_t size = (static_cast<uint64_t>(n) / 4096 + 1) * 4096;
    buffer.reset(new uint8_t[size]);
    capacity = static_cast<uint32_t>(size);
  }
  std::memset(buffer.get(), 0, capacity);
  length = 0;
}

}  // namespace

void CBase64::EncodeText(const char* text) {
  if (text) EncodeBytes(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)));
}

void CBase64::DecodeText(const char* text) {
  if (text) DecodeBytes(text, static_cast<uint32_t>(std::strlen(text)));
}

void CBase64::EncodeBytes(const uint8_t* bytes, uint32_t n) {
  LoadPlain(bytes, n);
  // Twice the input is room enough from two bytes on; the 4096-byte step
  // covers a single byte.
  ReserveEncoded(n > UINT32_MAX / 2 ? UINT32_MAX : 2 * n);
  uint32_t i = 0;
  for (; i + 3 <= n; i += 3) {
    Group group{{m_plain[i], m_plain[i + 1], m_plain[i + 2]}, 3};
    EmitEncodedGroup(group, m_encoded.get() + m_encoded_length);
    m_encoded_length += 4;
  }
  if (i < n) {
    Group group{{m_plain[i], static_cast<uint8_t>(i + 1 < n ? m_plain[i + 1] : 0), 0}, static_cast<uint8_t>(n - i)};
    EmitEncodedGroup(group, m_encoded.get() + m_encoded_length);
    m_encoded_length += 4;
  }
}

void CBase64::DecodeBytes(const char* text, uint32_t n) {
  LoadEncoded(text, n);
  ReservePlain(n);
  const uint8_t* in = m_encoded.get();
  uint32_t i = 0;
  for (; i + 4 <= m_encoded_length; i += 4) {
    Group values{{kDecodeTable[in[i]], kDecodeTable[in[i + 1]], kDecodeTable[in[i + 2]], kDecodeTable[in[i + 3]]}, 4};
    for (int place = 2; place < 4; ++place)
      if (values.values[place] == kFill) values.values[place] = 0;
    EmitDecodedGroup(values, m_plain.get() + m_plain_length);
    // "=" fill in the last places carries no byte.
    m_plain_length += 3 - (in[i + 3] == '=' ? 1 : 0) - (in[i + 2] == '=' && in[i + 3] == '=' ? 1 : 0);
  }
  if (i < m_encoded_length) {
    const uint32_t rest = m_encoded_length - i;
    Group values{{}, static_cast<uint8_t>(rest)};
    for (uint32_t place = 0; place < rest; ++place) {
      uint8_t value = kDecodeTable[in[i + place]];
      values.values[place] = value == kFill ? 0 : value;
    }
    EmitDecodedGroup(values, m_plain.get() + m_plain_length);
    m_plain_length += rest - 1;  // two characters carry one byte, three carry two
  }
}

void CBase64::ReserveEncoded(uint32_t n) { Reserve(m_encoded, m_encoded_capacity, m_encoded_length, n); }

// A trailing group of one to three characters still writes three bytes.
void CBase64::ReservePlain(uint32_t n) { Reserve(m_plain, m_plain_capacity, m_plain_length, n < 4 ? 4 : n); }

void CBase64::LoadEncoded(const char* text, uint32_t n) {
  ReserveEncoded(n);
  for (uint32_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (!IsSkippedChar(c)) m_encoded[m_encoded_length++] = c;
  }
}

void CBase64::LoadPlain(const uint8_t* bytes, uint32_t n) {
  ReservePlain(n);
  if (n) std::memcpy(m_plain.get(), bytes, n);
  m_plain_length = n;
}

void CBase64::EmitEncodedGroup(const Group& group, uint8_t* out) {
  const Group values = SplitGroup(group);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(kAlphabet[values.values[i]]);
  if (group.count == 1) out[2] = out[3] = '=';
  if (group.count == 2) out[3] = '=';
}

void CBase64::EmitDecodedGroup(const Group& group, uint8_t* out) {
  const Group bytes = JoinGroup(group);
  for (int i = 0; i < 3; ++i) out[i] = bytes.values[i];
}

CBase64::Group CBase64::SplitGroup(const Group& group) {
  const uint8_t x1 = group.values[0], x2 = group.values[1], x3 = group.values[2];
  return Group{{static_cast<uint8_t>(x1 >> 2), static_cast<uint8_t>(((x1 << 4) | (x2 >> 4)) & 0x3F),
                static_cast<uint8_t>(((x2 << 2) | (x3 >> 6)) & 0x3F), static_cast<uint8_t>(x3 & 0x3F)},
               4};
}

// In 8-bit arithmetic, so that a character outside the alphabet (0xFE)
// gives what 62 gives and a "=" in front (0xFF) what 63 gives.
CBase64::Group CBase64::JoinGroup(const Group& values) {
  const uint8_t s1 = values.values[0], s2 = values.values[1], s3 = values.values[2], s4 = values.values[3];
  return Group{{static_cast<uint8_t>((s1 << 2) | ((s2 >> 4) & 3)), static_cast<uint8_t>((s2 << 4) | ((s3 >> 2) & 0x0F)),
                static_cast<uint8_t>((s3 << 6) | (s4 & 0x3F))},
               3};
}

bool CBase64::IsSkippedChar(uint8_t c) { return (c >= 7 && c <= 13) || c == 32; }

}  // namespace nq2utils
