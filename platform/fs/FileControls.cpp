// The file-system controls a file of a folder drive answers
// (DeviceIoControl on its handle): reparse points (ReparsePoints.cpp),
// sparse files and the compression state.
//
// Sparse files: the sparse attribute is kept with the other DOS attributes
// and set by FSCTL_SET_SPARSE. The host's own holes (SEEK_DATA/SEEK_HOLE)
// are the file's unallocated ranges; a file not marked sparse is allocated
// through its whole length, as Windows answers for it whatever the host
// keeps. FSCTL_SET_ZERO_DATA gives a sparse file's range back to the host
// (a punched hole) and writes zeros into any other file.
//
// Compression: a folder drive keeps the state as an attribute; the host
// stores the data as it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fs/FsInternal.h"
#include "win/ioctl.h"

namespace win::fs::detail {
namespace {

DWORD CurrentAttributes(const std::filesystem::path& host, DWORD* attributes) {
  struct stat lst;
  if (::lstat(host.c_str(), &lst) != 0) return ErrorFromErrno(errno);
  *attributes = AttributesOf(host, lst);
  return ERROR_SUCCESS;
}

// Sets or clears controlled attribute bits, keeping the rest.
DWORD ChangeControlled(const std::filesystem::path& host, DWORD bit, bool on) {
  DWORD attributes = 0;
  if (DWORD error = CurrentAttributes(host, &attributes)) return error;
  attributes &= kKeptAttributes;
  return WriteAttributes(host, on ? (attributes | bit) : (attributes & ~bit));
}

DWORD QueryAllocatedRanges(CHostFile* file, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  if (!in || in_size < sizeof(FILE_ALLOCATED_RANGE_BUFFER)) return ERROR_INVALID_PARAMETER;
  if (file->is_directory || file->path_only || !(file->access & FILE_READ_DATA)) return ERROR_ACCESS_DENIED;
  if (!out || out_size < sizeof(FILE_ALLOCATED_RANGE_BUFFER)) return ERROR_INSUFFICIENT_BUFFER;
  FILE_ALLOCATED_RANGE_BUFFER query;
  std::memcpy(&query, in, sizeof query);
  if (query.FileOffset.QuadPart < 0 || query.Length.QuadPart < 0 ||
      query.FileOffset.QuadPart > INT64_MAX - query.Length.QuadPart)
    return ERROR_INVALID_PARAMETER;
  struct stat st;
  if (::fstat(file->fd, &st) != 0) return ErrorFromErrno(errno);
  DWORD attributes = 0;
  if (DWORD error = CurrentAttributes(file->host, &attributes)) return error;
  const bool sparse = attributes & FILE_ATTRIBUTE_SPARSE_FILE;
  const off_t end =
      static_cast<off_t>(std::min<LONGLONG>(query.FileOffset.QuadPart + query.Length.QuadPart, st.st_size));
  off_t at = static_cast<off_t>(query.FileOffset.QuadPart);
  auto* ranges = static_cast<FILE_ALLOCATED_RANGE_BUFFER*>(out);
  const DWORD room = out_size / sizeof(FILE_ALLOCATED_RANGE_BUFFER);
  DWORD count = 0;
  std::lock_guard<std::mutex> guard(file->lock);
  while (at < end) {
    off_t data = at, hole = end;
    if (sparse) {
      data = ::lseek(file->fd, at, SEEK_DATA);
      if (data < 0 || data >= end) break;
      hole = ::lseek(file->fd, data, SEEK_HOLE);
      if (hole < 0 || hole > end) hole = end;
    }
    if (count == room) {
      // The caller goes on after the last range it got.
      *returned = count * sizeof(FILE_ALLOCATED_RANGE_BUFFER);
      return ERROR_MORE_DATA;
    }
    ranges[count].FileOffset.QuadPart = data;
    ranges[count].Length.QuadPart = hole - data;
    ++count;
    at = hole;
  }
  *returned = count * sizeof(FILE_ALLOCATED_RANGE_BUFFER);
  return ERROR_SUCCESS;
}

DWORD SetSparse(CHostFile* file, const void* in, DWORD in_size) {
  if (file->is_directory || file->path_only) return ERROR_INVALID_PARAMETER;
  if (!(file->access & (FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_APPEND_DATA))) return ERROR_ACCESS_DENIED;
  FILE_SET_SPARSE_BUFFER request{1};
  if (in && in_size >= sizeof request) std::memcpy(&request, in, sizeof request);
  return ChangeControlled(file->host, FILE_ATTRIBUTE_SPARSE_FILE, request.SetSparse != 0);
}

DWORD WriteZeros(int fd, off_t from, off_t to) {
  std::vector<char> zeros(std::min<off_t>(to - from, 1 << 16), 0);
  while (from < to) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(to - from, static_cast<off_t>(zeros.size())));
    if (win::host::PwriteFull(fd, zeros.data(), chunk, static_cast<std::uint64_t>(from)) != chunk)
      return ErrorFromErrno(errno);
    from += static_cast<off_t>(chunk);
  }
  return ERROR_SUCCESS;
}

DWORD SetZeroData(CHostFile* file, const void* in, DWORD in_size) {
  if (!in || in_size < sizeof(FILE_ZERO_DATA_INFORMATION)) return ERROR_INVALID_PARAMETER;
  if (file->is_directory || file->path_only || !(file->access & FILE_WRITE_DATA)) return ERROR_ACCESS_DENIED;
  FILE_ZERO_DATA_INFORMATION range;
  std::memcpy(&range, in, sizeof range);
  if (range.FileOffset.QuadPart < 0 || range.BeyondFinalZero.QuadPart < range.FileOffset.QuadPart)
    return ERROR_INVALID_PARAMETER;
  struct stat st;
  if (::fstat(file->fd, &st) != 0) return ErrorFromErrno(errno);
  // The file does not grow.
  const off_t from = static_cast<off_t>(range.FileOffset.QuadPart);
  const off_t to = std::min<off_t>(static_cast<off_t>(range.BeyondFinalZero.QuadPart), st.st_size);
  if (from >= to) return ERROR_SUCCESS;
  DWORD attributes = 0;
  if (DWORD error = CurrentAttributes(file->host, &attributes)) return error;
  std::lock_guard<std::mutex> guard(file->lock);
  if ((attributes & FILE_ATTRIBUTE_SPARSE_FILE) &&
      ::fallocate(file->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from) == 0)
    return ERROR_SUCCESS;
  return WriteZeros(file->fd, from, to);  // also where the host cannot punch holes
}

DWORD GetCompression(CHostFile* file, void* out, DWORD out_size, DWORD* returned) {
  if (!out || out_size < sizeof(USHORT)) return ERROR_INVALID_PARAMETER;
  DWORD attributes = 0;
  if (DWORD error = CurrentAttributes(file->host, &attributes)) return error;
  const USHORT format = (attributes & FILE_ATTRIBUTE_COMPRESSED) ? COMPRESSION_FORMAT_LZNT1 : COMPRESSION_FORMAT_NONE;
  std::memcpy(out, &format, sizeof format);
  *returned = sizeof format;
  return ERROR_SUCCESS;
}

DWORD SetCompression(CHostFile* file, const void* in, DWORD in_size) {
  if (!in || in_size < sizeof(USHORT)) return ERROR_INVALID_PARAMETER;
  if (!(file->access & (FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES))) return ERROR_ACCESS_DENIED;
  USHORT format;
  std::memcpy(&format, in, sizeof format);
  if (format > COMPRESSION_FORMAT_LZNT1) return ERROR_INVALID_PARAMETER;
  return ChangeControlled(file->host, FILE_ATTRIBUTE_COMPRESSED, format != COMPRESSION_FORMAT_NONE);
}

}  // namespace

DWORD CHostFile::DeviceControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  *returned = 0;
  switch (code) {
    case FSCTL_GET_REPARSE_POINT:
      if (!out) return ERROR_INVALID_PARAMETER;
      return GetReparseData(host, out, out_size, returned);
    case FSCTL_SET_REPARSE_POINT:
      return SetReparseData(this, in, in_size);
    case FSCTL_DELETE_REPARSE_POINT:
      return DeleteReparseData(this, in, in_size);
    case FSCTL_QUERY_ALLOCATED_RANGES:
      return QueryAllocatedRanges(this, in, in_size, out, out_size, returned);
    case FSCTL_SET_SPARSE:
      return SetSparse(this, in, in_size);
    case FSCTL_SET_ZERO_DATA:
      return SetZeroData(this, in, in_size);
    case FSCTL_GET_COMPRESSION:
      return GetCompression(this, out, out_size, returned);
    case FSCTL_SET_COMPRESSION:
      return SetCompression(this, in, in_size);
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace win::fs::detail
