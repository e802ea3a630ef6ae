// The copy of the master file table's first records ($MFTMirr) that NTFS
// keeps for recovery. Record 0 and its copy are two writes; a process that
// stops between them leaves the copy behind the table, and libntfs-3g then
// refuses the whole volume. Before mounting, the platform does what the
// system's own check does: when the table's records are whole, a copy that
// differs from them is rewritten from them.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/io/BlockDevice.h"

namespace win::io::ntfs {

// `device` is the mount's open of the image and `boot` its boot sector.
// STATUS_SUCCESS when the copy agrees, was repaired, or cannot be judged
// (damaged records are left for the mount to refuse);
// STATUS_SHARING_VIOLATION when a repair is needed while another open
// writes the image.
NTSTATUS RepairMirror(const std::filesystem::path& image, CBlockDevice& device, const std::uint8_t* boot);

}  // namespace win::io::ntfs
