// Md5Digest: MD5 (RFC 1321), fed in pieces; the digest as 32 lower-case
// hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Md5Digest {
 public:
  Md5Digest();
  void Update(const void* bytes, std::size_t count);
  void Final();
  void ToHex(std::u16string& text) const;

 private:
  void Block(const std::uint8_t* block);

  std::uint32_t m_state[4];
  std::uint64_t m_length = 0;  // bytes fed
  std::uint8_t m_buffer[64] = {};
  std::uint8_t m_digest[16] = {};
};
