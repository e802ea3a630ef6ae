// The file-system control codes that every file system of the platform
// answers the same way, in Windows' layouts: the allocation bitmap, run
// lists, moves and the dirty test. The I/O manager calls FileSystemControl
// for a request on a volume or file handle; lock, unlock and dismount are
// the I/O manager's own business and never reach here.
#pragma once

#include <functional>

#include "platform/io/FileSystemVolume.h"

namespace win::io {

// Finds the file of the same volume that a handle inside a request names
// (MOVE_FILE_DATA.FileHandle); nullptr when the handle is not such a file.
using FileResolver = std::function<VolumeFilePtr(HANDLE)>;

// `file` is the open file the request was sent on (nullptr for the volume
// itself). `returned` receives the bytes of output written, also on
// STATUS_BUFFER_OVERFLOW.
NTSTATUS FileSystemControl(CFileSystemVolume& volume, CVolumeFile* file, std::uint32_t code, const void* in,
                           std::uint32_t in_length, void* out, std::uint32_t out_length, std::uint32_t* returned,
                           const FileResolver& resolve);

}  // namespace win::io
