// Secure erasure (see SecureErase.h).
//
// Each pass is flushed to the disk before the next begins: without that the
// cache would let only the last pass reach the disk. The file is opened
// without delete-on-close and marked for deletion only after all three
// passes and the flush succeeded, so a failed overwrite never deletes a
// file whose data is still readable on the disk.
#include "state/privacy/SecureErase.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Nq2Engine.h"
#include "engine/base/EngineClient.h"
#include "state/privacy/FileRoutines.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/ioctl.h"
#include "win/strings.h"
#include "win/time.h"
#include "win/uniquehandle.h"

namespace {

constexpr DWORD kWriteUnit = 1024;
constexpr LONGLONG kMostPerWrite = 1024 * kWriteUnit;
constexpr BYTE kFirstFill = 0x63;
constexpr BYTE kSecondFill = 0x9C;
constexpr DWORD kRangesPerQuery = 5;
constexpr DWORD kClustersPerBlock = 16;

HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// The process-wide generator, seeded anew by every overwrite.
BYTE NextRandomByte() { return static_cast<BYTE>(std::rand() % 256); }

HRESULT Flush(HANDLE file) { return FlushFileBuffers(file) ? S_OK : LastErrorResult(); }

HRESULT OverwriteCompressed(const std::u16string& path, HANDLE file, LONGLONG size) {
  WCHAR drive[_MAX_DRIVE] = {};
  if (_wsplitpath_s(path.c_str(), drive, _MAX_DRIVE, nullptr, 0, nullptr, 0, nullptr, 0) != 0 || !drive[0])
    return E_FAIL;
  const std::u16string volume_name = std::u16string(u"\\\\.\\") + drive;
  win::UniqueHandle volume(
      CreateFileW(volume_name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!volume) return E_FAIL;
  DWORD cluster_size = 0;
  HRESULT hr = GetClusterSize(path, cluster_size);
  for (int pass = 0; pass < 3 && SUCCEEDED(hr); ++pass) {
    hr = RewriteCompressedFile(file, size, cluster_size);
    if (SUCCEEDED(hr)) hr = Flush(file);
  }
  return hr;
}

}  // namespace

HRESULT OverwriteRange(HANDLE file, LONGLONG offset, LONGLONG length, BYTE fill) {
  // Whole units go to the disk many to a call: the bytes and their order
  // are the units', but a call per kilobyte cost more than the writing.
  const LONGLONG whole = length > 0 ? length / kWriteUnit * kWriteUnit : 0;
  std::vector<BYTE> buffer(static_cast<std::size_t>(std::clamp<LONGLONG>(whole, kWriteUnit, kMostPerWrite)), fill);
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return LastErrorResult();
  LONGLONG left = length;
  while (left >= kWriteUnit) {
    const DWORD units = static_cast<DWORD>(std::min<LONGLONG>(left / kWriteUnit * kWriteUnit, kMostPerWrite));
    DWORD written = 0;
    if (!WriteFile(file, buffer.data(), units, &written, nullptr)) return LastErrorResult();
    if (written == 0) return E_FAIL;
    left -= written;
  }
  if (left > 0) {
    DWORD written = 0;
    if (!WriteFile(file, buffer.data(), static_cast<DWORD>(left), &written, nullptr)) return LastErrorResult();
    if (written != left) return E_FAIL;
  }
  return S_OK;
}

HRESULT OverwriteAllocatedRanges(HANDLE file, LONGLONG size, BYTE fill) {
  FILE_ALLOCATED_RANGE_BUFFER query{};
  query.FileOffset.QuadPart = 0;
  query.Length.QuadPart = size;
  bool more_data = false;
  for (;;) {
    FILE_ALLOCATED_RANGE_BUFFER ranges[kRangesPerQuery] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(file, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, ranges, sizeof ranges, &returned,
                         nullptr)) {
      const DWORD error = GetLastError();
      if (error != ERROR_MORE_DATA) return HRESULT_FROM_WIN32(error);
      more_data = true;
    }
    const DWORD count = returned / sizeof(FILE_ALLOCATED_RANGE_BUFFER);
    if (count == 0) return S_OK;
    for (DWORD i = 0; i < count; ++i) {
      const HRESULT hr = OverwriteRange(file, ranges[i].FileOffset.QuadPart, ranges[i].Length.QuadPart, fill);
      if (FAILED(hr) && hr != E_FAIL) return hr;
      if (hr == E_FAIL && GetLastError() != 0) return HRESULT_FROM_WIN32(GetLastError());
      query.FileOffset.QuadPart = ranges[i].FileOffset.QuadPart + ranges[i].Length.QuadPart;
      query.Length.QuadPart = size - query.FileOffset.QuadPart;
    }
    // Once a query said there is more, every later one is repeated until
    // one returns no range.
    if (!more_data || query.Length.QuadPart <= 0) return S_OK;
  }
}

HRESULT RewriteCompressedFile(HANDLE file, LONGLONG size, DWORD cluster_size) {
  const DWORD block = kClustersPerBlock * cluster_size;
  if (block == 0) return E_FAIL;
  const BYTE shift = NextRandomByte();
  std::vector<BYTE> buffer(block);
  LONGLONG read_at = 0, write_at = 0;
  while (write_at < size) {
    LARGE_INTEGER at{};
    at.QuadPart = read_at;
    DWORD read = 0;
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return LastErrorResult();
    if (!ReadFile(file, buffer.data(), block, &read, nullptr)) return LastErrorResult();
    for (DWORD i = 0; i < read; ++i) buffer[i] = static_cast<BYTE>(buffer[i] + shift);
    read_at += read;
    at.QuadPart = write_at;
    DWORD written = 0;
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return LastErrorResult();
    if (!WriteFile(file, buffer.data(), read, &written, nullptr)) return LastErrorResult();
    if (written == 0) return E_FAIL;
    write_at += written;
  }
  return S_OK;
}

HRESULT GetClusterSize(const std::u16string& path, DWORD& cluster_size) {
  WCHAR root[MAX_PATH] = {};
  if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH)) return E_FAIL;
  DWORD sectors = 0, bytes = 0, free_clusters = 0, total = 0;
  if (!GetDiskFreeSpaceW(root, &sectors, &bytes, &free_clusters, &total)) return LastErrorResult();
  cluster_size = sectors * bytes;
  return S_OK;
}

HRESULT OverwriteFileContents(const std::u16string& path, HANDLE file) {
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return E_FAIL;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastErrorResult();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return E_FAIL;
  std::srand(GetTickCount());
  const BYTE fills[3] = {kFirstFill, kSecondFill, NextRandomByte()};

  if (attributes & FILE_ATTRIBUTE_SPARSE_FILE) {
    for (BYTE fill : fills) {
      HRESULT hr = OverwriteAllocatedRanges(file, size.QuadPart, fill);
      if (SUCCEEDED(hr)) hr = Flush(file);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  if (attributes & FILE_ATTRIBUTE_COMPRESSED) return OverwriteCompressed(path, file, size.QuadPart);
  for (BYTE fill : fills) {
    HRESULT hr = OverwriteRange(file, 0, size.QuadPart, fill);
    if (SUCCEEDED(hr)) hr = Flush(file);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HANDLE OpenForSecureDelete(const std::u16string& path) {
  // A link is opened as itself, never followed: its data cannot be
  // written, so a link planted in place of a file fails the overwrite
  // instead of carrying it to the link's target.
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

HRESULT MarkForDeletion(HANDLE file) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) ? S_OK : LastErrorResult();
}

HRESULT SecureDeleteEntry(const win::fs::CLinkSafeFolder& folder, const win::fs::FolderEntry& entry,
                          const std::u16string& owner_sid) {
  // Folders are left alone, as a walk over a folder's entries passes them.
  if (entry.IsFolder()) return S_OK;
  // A link, or a file that has other names, loses only this name: its data
  // belongs to the link's target or to the other names as well.
  if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) || entry.links > 1) {
    const DWORD error = folder.DeleteEntry(entry, false);
    return error ? HRESULT_FROM_WIN32(error) : S_OK;
  }
  win::UniqueHandle file(folder.OpenEntryToOverwrite(entry, owner_sid));
  if (!file) return LastErrorResult();
  HRESULT hr = OverwriteFileContents(folder.PathOf(entry), file.Get());
  file.Reset();
  if (SUCCEEDED(hr)) {
    if (const DWORD error = folder.DeleteEntry(entry, false)) hr = HRESULT_FROM_WIN32(error);
  }
  return hr;
}

HRESULT SecureDeleteFile(const std::u16string& path, const std::u16string& owner_sid) {
  const std::size_t cut = path.rfind(u'\\');
  if (cut == std::u16string::npos || cut + 1 == path.size()) return S_OK;
  win::fs::CLinkSafeFolder folder;
  win::fs::FolderEntry entry;
  DWORD error = folder.Open(path.substr(0, cut == 2 ? 3 : cut));
  if (!error) error = folder.Find(path.substr(cut + 1), &entry);
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return S_OK;
  if (error) return HRESULT_FROM_WIN32(error);
  return SecureDeleteEntry(folder, entry, owner_sid);
}

HRESULT PurgeOnReboot(const std::u16string& profile_folder, long kind) {
  win::atl::CComPtr<IDriveManager> manager;
  HRESULT hr = CreateLocalDriveManager(manager);
  if (FAILED(hr)) return hr;
  win::atl::CComBSTR path(profile_folder);
  if (!path) return E_OUTOFMEMORY;
  return manager->PurgeFileOnReboot(path, kind);
}
