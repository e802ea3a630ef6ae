// The records of one file a walk found or a deletion touched. The folder
// walkers fill them, and the duplicate finder's and the temporary-file
// cleaner's blobs carry them as they are (StateToolRecords.h).
#pragma once

#include <cstdint>
#include <string>

struct FoundFileRecord {
  std::u16string path;
  uint64_t size = 0;
  bool operator==(const FoundFileRecord&) const = default;
};

// The size of a file whose size could not be read.
inline constexpr uint64_t kUnknownFileSize = ~0ull;

// The error is the Win32 error of deleting the file (0: deleted).
struct DeletedFileRecord {
  std::u16string path;
  uint64_t size = 0;
  uint32_t error = 0;
  bool operator==(const DeletedFileRecord&) const = default;
};
