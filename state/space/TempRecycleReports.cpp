// The cleaner's advice and results (see TempRecycleReports.h).
#include "TempRecycleReports.h"

#include <algorithm>

#include "ByteReader.h"
#include "ByteWriter.h"
#include "win/strings.h"
#include "win/errors.h"

namespace {

// The fewest bytes a record can take: its fixed fields and empty strings.
constexpr std::size_t kLeastAdviceDrive = 4 + 4 + 1 + 4 + 16;
constexpr std::size_t kLeastAdviceFile = 4 + 8;
constexpr std::size_t kLeastResultDrive = 4 + 4 + 38;
constexpr std::size_t kLeastResultFile = 4 + 12;

bool ReadPath(CByteReader& reader, std::u16string* path) {
  return reader.Text(path) && path->size() <= kLongestAdvicePath;
}

}  // namespace

std::vector<BYTE> SerializeTempRecycleAdvice(const std::vector<TempRecycleDriveAdvice>& drives) {
  std::size_t size = 4;
  for (const auto& drive : drives) {
    size += StreamTextSize(drive.drive) + 4 + 1 + StreamTextSize(drive.recycle_drive) + 16;
    for (const auto& file : drive.files) size += StreamTextSize(file.path) + 8;
  }
  std::vector<BYTE> bytes;
  bytes.reserve(size);
  CByteWriter writer(bytes);
  writer.U32(static_cast<DWORD>(drives.size()));
  for (const auto& drive : drives) {
    writer.Text(drive.drive);
    writer.U32(static_cast<DWORD>(drive.files.size()));
    for (const auto& file : drive.files) {
      writer.Text(file.path);
      writer.U64(file.size);
    }
    writer.U8(drive.recycle_flag);
    writer.Text(drive.recycle_drive);
    writer.U64(drive.recycle_bytes);
    writer.U64(drive.recycle_files);
  }
  return bytes;
}

std::vector<BYTE> SerializeTempRecycleResults(const std::vector<TempRecycleDriveResult>& drives) {
  std::size_t size = 4;
  for (const auto& drive : drives) {
    size += StreamTextSize(drive.drive) + 4 + 38;
    for (const auto& file : drive.files) size += StreamTextSize(file.path) + 12;
  }
  std::vector<BYTE> bytes;
  bytes.reserve(size);
  CByteWriter writer(bytes);
  writer.U32(static_cast<DWORD>(drives.size()));
  for (const auto& drive : drives) {
    writer.Text(drive.drive);
    writer.U32(static_cast<DWORD>(drive.files.size()));
    for (const auto& file : drive.files) {
      writer.Text(file.path);
      writer.U64(file.size);
      writer.U32(file.error);
    }
    writer.U8(drive.recycle_flag);
    writer.U8(drive.recycle_done);
    writer.U32(static_cast<DWORD>(drive.recycle_result));
    writer.U64(drive.recycle_bytes);
    writer.U64(drive.recycle_files);
    writer.F64(drive.free_before);
    writer.F64(drive.free_after);
  }
  return bytes;
}

HRESULT ParseTempRecycleAdvice(const BYTE* data, std::size_t size, std::vector<TempRecycleDriveAdvice>& drives) {
  if (!data || size == 0) return E_INVALIDARG;
  CByteReader reader(data, size);
  DWORD count = 0;
  if (!reader.Count(&count, kLeastAdviceDrive)) return E_INVALIDARG;
  std::vector<TempRecycleDriveAdvice> read(count);
  for (auto& drive : read) {
    DWORD files = 0;
    if (!ReadPath(reader, &drive.drive) || !reader.Count(&files, kLeastAdviceFile)) return E_INVALIDARG;
    drive.files.resize(files);
    for (auto& file : drive.files)
      if (!ReadPath(reader, &file.path) || !reader.U64(&file.size)) return E_INVALIDARG;
    if (!reader.U8(&drive.recycle_flag) || !ReadPath(reader, &drive.recycle_drive) ||
        !reader.U64(&drive.recycle_bytes) || !reader.U64(&drive.recycle_files))
      return E_INVALIDARG;
  }
  if (reader.Left() > 1) return E_INVALIDARG;
  drives = std::move(read);
  return S_OK;
}

bool ParseTempRecycleResults(const BYTE* data, std::size_t size, std::vector<TempRecycleDriveResult>& drives) {
  CByteReader reader(data, size);
  DWORD count = 0;
  if (!reader.Count(&count, kLeastResultDrive)) return false;
  std::vector<TempRecycleDriveResult> read(count);
  for (auto& drive : read) {
    DWORD files = 0, result = 0;
    if (!reader.Text(&drive.drive) || !reader.Count(&files, kLeastResultFile)) return false;
    drive.files.resize(files);
    for (auto& file : drive.files)
      if (!reader.Text(&file.path) || !reader.U64(&file.size) || !reader.U32(&file.error)) return false;
    if (!reader.U8(&drive.recycle_flag) || !reader.U8(&drive.recycle_done) || !reader.U32(&result) ||
        !reader.U64(&drive.recycle_bytes) || !reader.U64(&drive.recycle_files) || !reader.F64(&drive.free_before) ||
        !reader.F64(&drive.free_after))
      return false;
    drive.recycle_result = static_cast<HRESULT>(result);
  }
  if (!reader.Left() == 0) return false;
  drives = std::move(read);
  return true;
}

bool AdviceWithinStored(const std::vector<TempRecycleDriveAdvice>& advice,
                        const std::vector<TempRecycleDriveAdvice>& stored) {
  for (const auto& record : advice) {
    if (!record.recycle_flag && record.files.empty()) continue;
    const auto offered = std::find_if(stored.begin(), stored.end(), [&](const TempRecycleDriveAdvice& drive) {
      return _wcsicmp(drive.drive.c_str(), record.drive.c_str()) == 0;
    });
    if (offered == stored.end()) return false;
    if (record.recycle_flag && !offered->recycle_flag) return false;
    for (const auto& file : record.files) {
      const bool listed = std::any_of(offered->files.begin(), offered->files.end(),
                                      [&](const FoundFileRecord& found) { return _wcsicmp(found.path.c_str(), file.path.c_str()) == 0; });
      if (!listed) return false;
    }
  }
  return true;
}
