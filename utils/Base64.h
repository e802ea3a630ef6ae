// CBase64: bytes to Base64 text and back with the alphabet and "=" fill of
// RFC 2045. An object keeps both forms of its last conversion in two
// buffers it owns and reuses (grown in 4096-byte steps, zero-filled, so
// both results are also NUL-terminated); each user makes its own object
// for one job. Decoding rejects nothing: blanks and control characters
// 7 to 13 are skipped, the top bit of every byte is ignored, and other
// characters decode as the value 62 would.
#pragma once

#include <cstdint>
#include <memory>

namespace nq2utils {

class CBase64 {
 public:
  // Four 6-bit values (or up to three bytes) and how many are real.
  struct Group {
    uint8_t values[4] = {};
    uint8_t count = 0;
  };

  CBase64() = default;
  virtual ~CBase64() = default;
  CBase64(const CBase64&) = delete;
  CBase64& operator=(const CBase64&) = delete;

  virtual void EncodeText(const char* text);
  virtual void EncodeBytes(const uint8_t* bytes, uint32_t n);
  virtual void DecodeText(const char* text);
  virtual void DecodeBytes(const char* text, uint32_t n);
  // Null while the buffer has never been used.
  virtual const uint8_t* PlainData() const { return m_plain.get(); }
  virtual const char* EncodedData() const { return reinterpret_cast<const char*>(m_encoded.get()); }

  uint32_t PlainLength() const { return m_plain_length; }

 protected:
  virtual void ReserveEncoded(uint32_t n);
  virtual void ReservePlain(uint32_t n);
  virtual void LoadEncoded(const char* text, uint32_t n);
  virtual void LoadPlain(const uint8_t* bytes, uint32_t n);
  virtual void EmitEncodedGroup(const Group& group, uint8_t* out);
  virtual void EmitDecodedGroup(const Group& group, uint8_t* out);
  virtual Group SplitGroup(const Group& group);
  virtual Group JoinGroup(const Group& values);
  virtual bool IsSkippedChar(uint8_t c);

 private:
  std::unique_ptr<uint8_t[]> m_plain;
  std::unique_ptr<uint8_t[]> m_encoded;
  uint32_t m_plain_capacity = 0;
  uint32_t m_encoded_capacity = 0;
  uint32_t m_plain_length = 0;
  uint32_t m_encoded_length = 0;
};

}  // namespace nq2utils
