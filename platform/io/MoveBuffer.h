// The buffer the file systems copy moved clusters through: one per thread,
// grown to the largest copy so far and kept for the next move, never
// zero-filled (every byte written out was read first). Moves are many and
// mostly small, so a fresh cleared megabyte for each cost more than the
// copy itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace win::io {

inline std::uint8_t* MoveBuffer(std::size_t bytes) {
  thread_local std::unique_ptr<std::uint8_t[]> buffer;
  thread_local std::size_t size = 0;
  if (size < bytes) {
    buffer.reset(new std::uint8_t[bytes]);
    size = bytes;
  }
  return buffer.get();
}

}  // namespace win::io
