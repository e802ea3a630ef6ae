// MD5 as RFC 1321 defines it (see Md5Digest.h).
#include "common/digest/Md5Digest.h"

#include <cmath>
#include <cstring>

namespace {

// Computes MD5 over input that arrives in pieces of any size. Update collects bytes in m_buffer
// and runs Block on each full 64, which folds them into the four state words. Final pads through
// Update itself, then writes the state out as m_digest, which ToHex only formats. The order is
// therefore any number of Update calls, one Final, then ToHex; a second Final would hash the
// padding as if it were input.
constexpr std::uint32_t kShifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// The sine table: floor(2^32 * |sin(i + 1)|).
struct SineTable {
  std::uint32_t k[64];
  SineTable() {
    for (int i = 0; i < 64; ++i)
      k[i] = static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
  }
};

// n must lie between 1 and 31, as a shift by 32 is undefined; kShifts stays within 4 to 23.
std::uint32_t Rotate(std::uint32_t x, std::uint32_t n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

Md5Digest::Md5Digest() : m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5Digest::Block(const std::uint8_t* block) {
  // Built on the first call only and shared by all digests; the language makes this initialization
  // thread-safe.
  static const SineTable table;
  std::uint32_t m[16];
  // The words are little-endian. Only the top byte needs the cast, since shifting it by 24 as an
  // int could reach the sign bit.
  for (int i = 0; i < 16; ++i)
    m[i] = block[4 * i] | block[4 * i + 1] << 8 | block[4 * i + 2] << 16 |
           static_cast<std::uint32_t>(block[4 * i + 3]) << 24;
  std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const std::uint32_t next = b + Rotate(a + f + table.k[i] + m[g], kShifts[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
}

void Md5Digest::Update(const void* bytes, std::size_t count) {
  const auto* data = static_cast<const std::uint8_t*>(bytes);
  // The fill level of m_buffer is not stored but follows from the length: after 70 bytes, 6 are
  // waiting.
  std::size_t used = m_length % 64;
  m_length += count;
  while (count > 0) {
    const std::size_t take = std::min<std::size_t>(64 - used, count);
    std::memcpy(m_buffer + used, data, take);
    used += take;
    data += take;
    count -= take;
    if (used == 64) {
      Block(m_buffer);
      used = 0;
    }
  }
}

void Md5Digest::Final() {
  // Taken before the padding, because Update adds the padding bytes to m_length as well.
  const std::uint64_t bits = m_length * 8;
  const std::uint8_t pad = 0x80;
  Update(&pad, 1);
  // Zeros run up to position 56, leaving 8 bytes for the length. For "abc" that is 3 bytes, the
  // 0x80, 52 zeros and the length: one block of 64. An input that already fills 56 or more bytes
  // of its block spills into another one.
  const std::uint8_t zero = 0;
  while (m_length % 64 != 56) Update(&zero, 1);
  std::uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  Update(length, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m_digest[4 * i + j] = static_cast<std::uint8_t>(m_state[i] >> (8 * j));
}

void Md5Digest::ToHex(std::u16string& text) const {
  static const char16_t kDigits[] = u"0123456789abcdef";
  text.clear();
  for (std::uint8_t byte : m_digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
}
