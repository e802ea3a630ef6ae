// The duplicate finder's report (see DuplicateReport.h).
#include "DuplicateReport.h"

#include "win/littleendian.h"

namespace {

std::size_t StringSize(const std::u16string& text) { return 4 + 2 * text.size(); }

class CWriter {
 public:
  explicit CWriter(std::size_t size) : m_bytes(size) {}
  void U32(DWORD value) { win::Put32(Next(4), value); }
  void U64(ULONGLONG value) { win::Put64(Next(8), value); }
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

class CReader {
 public:
  explicit CReader(const std::vector<BYTE>& bytes) : m_bytes(bytes) {}
  bool U32(DWORD* value) {
    if (!Has(4)) return false;
    *value = win::Get32(m_bytes.data() + m_at);
    m_at += 4;
    return true;
  }
  bool U64(ULONGLONG* value) {
    if (!Has(8)) return false;
    *value = win::Get64(m_bytes.data() + m_at);
    m_at += 8;
    return true;
  }
  bool String(std::u16string* text) {
    DWORD units = 0;
    if (!U32(&units) || !Has(2ull * units)) return false;
    text->resize(units);
    for (DWORD i = 0; i < units; ++i) (*text)[i] = win::Get16(m_bytes.data() + m_at + 2 * i);
    m_at += 2ull * units;
    return true;
  }
  // A count of items that each take at least `least` bytes.
  bool Count(DWORD* count, std::size_t least) { return U32(count) && Has(static_cast<std::size_t>(*count) * least); }
  bool AtEnd() const { return m_at == m_bytes.size(); }

 private:
  bool Has(std::size_t size) const { return m_bytes.size() - m_at >= size; }
  const std::vector<BYTE>& m_bytes;
  std::size_t m_at = 0;
};

}  // namespace

std::vector<BYTE> SerializeDuplicateReport(const std::vector<DeletedFileRecord>& entries,
                                           const std::vector<DuplicateGroup>& groups) {
  std::size_t size = 8;
  for (const auto& entry : entries) size += StringSize(entry.path) + 12;
  for (const auto& group : groups) {
    size += StringSize(group.kept_path) + 4 + 4 + 8 * group.other_times.size() + 16;
    for (const auto& path : group.other_paths) size += StringSize(path);
  }
  CWriter writer(size);
  writer.U32(static_cast<DWORD>(entries.size()));
  for (const auto& entry : entries) {
    writer.String(entry.path);
    writer.U64(entry.size);
    writer.U32(entry.error);
  }
  writer.U32(static_cast<DWORD>(groups.size()));
  for (const auto& group : groups) {
    writer.String(group.kept_path);
    writer.U32(static_cast<DWORD>(group.other_paths.size()));
    for (const auto& path : group.other_paths) writer.String(path);
    writer.U32(static_cast<DWORD>(group.other_times.size()));
    for (ULONGLONG time : group.other_times) writer.U64(time);
    writer.U64(group.size);
    writer.U64(group.kept_time);
  }
  return writer.Take();
}

bool DeserializeDuplicateReport(const std::vector<BYTE>& bytes, std::vector<DeletedFileRecord>* entries,
                                std::vector<DuplicateGroup>* groups) {
  CReader reader(bytes);
  DWORD count = 0;
  if (!reader.Count(&count, 16)) return false;
  entries->assign(count, {});
  for (auto& entry : *entries)
    if (!reader.String(&entry.path) || !reader.U64(&entry.size) || !reader.U32(&entry.error)) return false;
  if (!reader.Count(&count, 28)) return false;
  groups->assign(count, {});
  for (auto& group : *groups) {
    DWORD others = 0;
    if (!reader.String(&group.kept_path) || !reader.Count(&others, 4)) return false;
    group.other_paths.resize(others);
    for (auto& path : group.other_paths)
      if (!reader.String(&path)) return false;
    if (!reader.Count(&others, 8)) return false;
    group.other_times.resize(others);
    for (auto& time : group.other_times)
      if (!reader.U64(&time)) return false;
    if (!reader.U64(&group.size) || !reader.U64(&group.kept_time)) return false;
  }
  return reader.AtEnd();
}
