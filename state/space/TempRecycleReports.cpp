// The cleaner's advice and results (see TempRecycleReports.h), in the blob
// form its clients read (StateToolRecords.h).
#include "TempRecycleReports.h"

#include <algorithm>

#include "StateToolRecords.h"
#include "win/strings.h"
#include "win/errors.h"

namespace {

bool PathFits(const std::u16string& path) { return path.size() <= kLongestAdvicePath; }

}  // namespace

std::vector<BYTE> SerializeTempRecycleAdvice(const std::vector<TempRecycleDriveAdvice>& drives) {
  std::list<TempDriveAdvice> advice;
  for (const auto& drive : drives) {
    TempDriveAdvice& record = advice.emplace_back();
    record.drive = drive.drive;
    for (const auto& file : drive.files) record.files.push_back({file.path, file.size});
    record.recycleBinFound = drive.recycle_flag;
    record.recycleBinRoot = drive.recycle_drive;
    record.recycleBinBytes = drive.recycle_bytes;
    record.recycleBinFiles = drive.recycle_files;
  }
  return WriteTempDriveAdvice(advice);
}

std::vector<BYTE> SerializeTempRecycleResults(const std::vector<TempRecycleDriveResult>& drives) {
  std::list<TempDriveResult> results;
  for (const auto& drive : drives) {
    TempDriveResult& record = results.emplace_back();
    record.drive = drive.drive;
    for (const auto& file : drive.files) record.deletedFiles.push_back({file.path, file.size, file.error});
    record.recycleBinHandled = drive.recycle_flag;
    record.recycleBinEmptied = drive.recycle_done;
    record.recycleBinResult = drive.recycle_result;
    record.recycleBinBytesRemoved = drive.recycle_bytes;
    record.recycleBinFilesRemoved = drive.recycle_files;
    record.freeSpaceBefore = drive.free_before;
    record.freeSpaceAfter = drive.free_after;
  }
  return WriteTempDriveResults(results);
}

HRESULT ParseTempRecycleAdvice(const BYTE* data, std::size_t size, std::vector<TempRecycleDriveAdvice>& drives) {
  if (!data || size == 0) return E_INVALIDARG;
  // One byte over is the padding of a BSTR counted in characters.
  std::list<TempDriveAdvice> advice;
  if (FAILED(ReadTempDriveAdvice(data, size, advice, 1))) return E_INVALIDARG;
  std::vector<TempRecycleDriveAdvice> read;
  for (const auto& record : advice) {
    if (!PathFits(record.drive) || !PathFits(record.recycleBinRoot)) return E_INVALIDARG;
    TempRecycleDriveAdvice& drive = read.emplace_back();
    drive.drive = record.drive;
    for (const auto& file : record.files) {
      if (!PathFits(file.path)) return E_INVALIDARG;
      drive.files.push_back({file.path, file.size});
    }
    drive.recycle_flag = record.recycleBinFound;
    drive.recycle_drive = record.recycleBinRoot;
    drive.recycle_bytes = record.recycleBinBytes;
    drive.recycle_files = record.recycleBinFiles;
  }
  drives = std::move(read);
  return S_OK;
}

bool ParseTempRecycleResults(const BYTE* data, std::size_t size, std::vector<TempRecycleDriveResult>& drives) {
  std::list<TempDriveResult> results;
  if (FAILED(ReadTempDriveResults(data, size, results))) return false;
  std::vector<TempRecycleDriveResult> read;
  for (const auto& record : results) {
    TempRecycleDriveResult& drive = read.emplace_back();
    drive.drive = record.drive;
    for (const auto& file : record.deletedFiles) drive.files.push_back({file.path, file.size, file.error});
    drive.recycle_flag = record.recycleBinHandled;
    drive.recycle_done = record.recycleBinEmptied;
    drive.recycle_result = record.recycleBinResult;
    drive.recycle_bytes = record.recycleBinBytesRemoved;
    drive.recycle_files = record.recycleBinFilesRemoved;
    drive.free_before = record.freeSpaceBefore;
    drive.free_after = record.freeSpaceAfter;
  }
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
