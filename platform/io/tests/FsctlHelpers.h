// Test helpers that drive a mounted volume through its control codes, as
// the engine does: run lists, the bitmap, moves, and making files whole.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/io/FileSystemVolume.h"
#include "platform/io/tests/VolumeImage.h"
#include "tests/support/include/WriteKill.h"

namespace iotest {

using win::io::CFileSystemVolume;
using win::io::CVolumeFile;
using win::io::Extent;
using win::io::VolumeFilePtr;

// Opens a file of the volume by its path ("dir\\name"), expecting success.
VolumeFilePtr OpenFile(CFileSystemVolume& volume, const std::string& name);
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

// ---- Crash rounds -------------------------------------------------------------

// A writable mount of an image by one file system, or none.
using Mounter = std::function<std::unique_ptr<CFileSystemVolume>(const std::filesystem::path& image)>;
using VolumeJob = std::function<bool(CFileSystemVolume& volume)>;
// Runs `job` on the volume of `image` as it stands (no copy) in a child
// killed at its `kill_at`-th write (never when `kill_at` <= 0); the volume
// is closed inside the child's run, so its last writes count too.
WriteKillOutcome RunOnImageKilledAtWrite(const std::filesystem::path& image, long kill_at, const Mounter& mount,
                                         const VolumeJob& job);
// DefragmentAll over `files` as a job that tells whether anything moved.
VolumeJob DefragmentJob(const FileSet& files);
// A job's crash rounds: a full run on a copy of `base` tells its writes
// (more than four); then runs on fresh copies at `image` are killed at
// writes spread over it (SpreadKillPoints), and `check` looks at the image
// after each. Answers the full run's writes (0 when it failed).
long KillTheJobAtSpreadWrites(const std::filesystem::path& base, const std::filesystem::path& image,
                              const Mounter& mount, const VolumeJob& job, long spread,
                              const std::function<void(long kill_at)>& check);
// The mover's crash rounds: a full run of DefragmentAll over `files` on a
// copy of `base` tells the job's writes; then `rounds` runs on fresh copies
// at `image` are killed at writes picked at random (the same ones each
// time), and `check` looks at the image after each. Answers the full run's
// writes (0 when it failed).
long KillTheMoverAtRandomWrites(const std::filesystem::path& base, const std::filesystem::path& image,
                                const Mounter& mount, const FileSet& files, int rounds,
                                const std::function<void(long kill_at)>& check);

}  // namespace iotest
