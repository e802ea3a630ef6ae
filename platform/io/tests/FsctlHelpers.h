// Test helpers that drive a mounted volume through its control codes, as
// the engine does: run lists, the bitmap, moves, and making files whole.
#pragma once

#include <string>
#include <vector>

#include "../FileSystemVolume.h"
#include "VolumeImage.h"

namespace iotest {

using win::io::CFileSystemVolume;
using win::io::CVolumeFile;
using win::io::Extent;
using win::io::VolumeFilePtr;

// The run list through FSCTL_GET_RETRIEVAL_POINTERS, asked a few extents at
// a time so that the more-data answers are used.
std::vector<Extent> Runs(CFileSystemVolume& volume, CVolumeFile& file);
// The whole allocation bitmap through FSCTL_GET_VOLUME_BITMAP.
std::vector<bool> Bitmap(CFileSystemVolume& volume);
bool SameRuns(const std::vector<Extent>& a, const std::vector<Extent>& b);
std::string Describe(const std::vector<Extent>& runs);
// FSCTL_MOVE_FILE for `file`.
NTSTATUS Move(CFileSystemVolume& volume, const VolumeFilePtr& file, std::uint64_t vcn, std::uint64_t lcn,
              std::uint32_t count);
// Makes each fragmented file contiguous: finds free space for it in the
// bitmap and moves its runs there one by one. Returns the files moved, or
// -1 when a move failed.
int DefragmentAll(CFileSystemVolume& volume, const FileSet& files);

}  // namespace iotest
