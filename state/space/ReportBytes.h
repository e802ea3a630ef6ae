// The byte form of the disk-space tools' reports: little-endian fields at
// any alignment, no padding, a string as a u32 count of UTF-16 units and
// the units without terminator. The writer fills a buffer sized in advance;
// the reader never reads past its end and refuses a count that the bytes
// left could not hold.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "win/littleendian.h"
#include "win/types.h"

inline std::size_t ReportStringSize(const std::u16string& text) { return 4 + 2 * text.size(); }

class CReportWriter {
 public:
  explicit CReportWriter(std::size_t size) : m_bytes(size) {}
  void U8(BYTE value) { *Next(1) = value; }
  void U32(DWORD value) { win::Put32(Next(4), value); }
  void U64(ULONGLONG value) { win::Put64(Next(8), value); }
  void F64(double value) { std::memcpy(Next(8), &value, 8); }
  void String(const std::u16string& text) {
    U32(static_cast<DWORD>(text.size()));
    for (char16_t unit : text) win::Put16(Next(2), unit);
  }
  std::vector<BYTE> Take() { return std::move(m_bytes); }

 private:
  BYTE* Next(std::size_t size) {
    BYTE* at = m_bytes.data() + m_at;
    m_at += size;
    return at;
  }
  std::vector<BYTE> m_bytes;
  std::size_t m_at = 0;
};

class CReportReader {
 public:
  CReportReader(const BYTE* data, std::size_t size) : m_data(data), m_size(data ? size : 0) {}
  explicit CReportReader(const std::vector<BYTE>& bytes) : CReportReader(bytes.data(), bytes.size()) {}

  bool U8(BYTE* value) {
    if (!Has(1)) return false;
    *value = m_data[m_at++];
    return true;
  }
  bool U32(DWORD* value) {
    if (!Has(4)) return false;
    *value = win::Get32(m_data + m_at);
    m_at += 4;
    return true;
  }
  bool U64(ULONGLONG* value) {
    if (!Has(8)) return false;
    *value = win::Get64(m_data + m_at);
    m_at += 8;
    return true;
  }
  bool F64(double* value) {
    if (!Has(8)) return false;
    std::memcpy(value, m_data + m_at, 8);
    m_at += 8;
    return true;
  }
  bool String(std::u16string* text) {
    DWORD units = 0;
    if (!U32(&units) || !Has(2ull * units)) return false;
    text->resize(units);
    for (DWORD i = 0; i < units; ++i) (*text)[i] = win::Get16(m_data + m_at + 2 * i);
    m_at += 2ull * units;
    return true;
  }
  // A count of items that each take at least `least` bytes.
  bool Count(DWORD* count, std::size_t least) { return U32(count) && Has(static_cast<std::size_t>(*count) * least); }
  bool AtEnd() const { return m_at == m_size; }
  std::size_t Left() const { return m_size - m_at; }

 private:
  bool Has(std::size_t size) const { return m_size - m_at >= size; }
  const BYTE* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};
