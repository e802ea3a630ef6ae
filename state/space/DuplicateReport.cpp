// The duplicate finder's report (see DuplicateReport.h).
#include "DuplicateReport.h"

#include "ByteReader.h"
#include "ByteWriter.h"

std::vector<BYTE> SerializeDuplicateReport(const std::vector<DeletedFileRecord>& entries,
                                           const std::vector<DuplicateGroup>& groups) {
  std::size_t size = 8;
  for (const auto& entry : entries) size += StreamTextSize(entry.path) + 12;
  for (const auto& group : groups) {
    size += StreamTextSize(group.kept_path) + 4 + 4 + 8 * group.other_times.size() + 16;
    for (const auto& path : group.other_paths) size += StreamTextSize(path);
  }
  std::vector<BYTE> bytes;
  bytes.reserve(size);
  CByteWriter writer(bytes);
  writer.U32(static_cast<DWORD>(entries.size()));
  for (const auto& entry : entries) {
    writer.Text(entry.path);
    writer.U64(entry.size);
    writer.U32(entry.error);
  }
  writer.U32(static_cast<DWORD>(groups.size()));
  for (const auto& group : groups) {
    writer.Text(group.kept_path);
    writer.U32(static_cast<DWORD>(group.other_paths.size()));
    for (const auto& path : group.other_paths) writer.Text(path);
    writer.U32(static_cast<DWORD>(group.other_times.size()));
    for (ULONGLONG time : group.other_times) writer.U64(time);
    writer.U64(group.size);
    writer.U64(group.kept_time);
  }
  return bytes;
}

bool DeserializeDuplicateReport(const std::vector<BYTE>& bytes, std::vector<DeletedFileRecord>* entries,
                                std::vector<DuplicateGroup>* groups) {
  CByteReader reader(bytes.data(), bytes.size());
  DWORD count = 0;
  if (!reader.Count(&count, 16)) return false;
  entries->assign(count, {});
  for (auto& entry : *entries)
    if (!reader.Text(&entry.path) || !reader.U64(&entry.size) || !reader.U32(&entry.error)) return false;
  if (!reader.Count(&count, 28)) return false;
  groups->assign(count, {});
  for (auto& group : *groups) {
    DWORD others = 0;
    if (!reader.Text(&group.kept_path) || !reader.Count(&others, 4)) return false;
    group.other_paths.resize(others);
    for (auto& path : group.other_paths)
      if (!reader.Text(&path)) return false;
    if (!reader.Count(&others, 8)) return false;
    group.other_times.resize(others);
    for (auto& time : group.other_times)
      if (!reader.U64(&time)) return false;
    if (!reader.U64(&group.size) || !reader.U64(&group.kept_time)) return false;
  }
  return reader.Left() == 0;
}
