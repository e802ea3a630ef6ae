// The record, beside an image, that the dirty mark on its volume is this
// suite's own.
//
// A writer that may leave clusters claimed and not yet committed (a move,
// the support driver's writes, raw writes through a locked volume) notes
// it here before it marks the volume dirty. A volume found dirty at a
// writable mount is repaired only when the record says the mark is ours:
// a mark from elsewhere (a crash of another system, a failing disk) stays
// for the file system's own check, as Windows leaves it. The record is an
// empty file "<image>.claims" owned by the image's owner; a writer drops it
// once its mark is cleared, and a mount drops it once nothing is in doubt.
#pragma once

#include <filesystem>

namespace win::io {

// Notes that the image's writer is about to mark it; false when the
// record cannot be made (the image's folder is read-only).
bool NoteClaims(const std::filesystem::path& image);
// Whether the record is there, a plain file of the image's owner.
bool ClaimsNoted(const std::filesystem::path& image);
void DropClaims(const std::filesystem::path& image);

}  // namespace win::io
