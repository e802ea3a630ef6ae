// LZNT1 input as a compressed file's clusters would give it: decompressed
// into buffers of a few sizes, including ones that end inside a chunk.
#include <vector>

#include "platform/fuzz/FuzzTargets.h"
#include "win/kernel.h"

int FuzzLznt1(const std::uint8_t* data, std::size_t size) {
  for (ULONG out_size : {0u, 1u, 17u, 4096u, 4097u, 65536u}) {
    std::vector<UCHAR> out(out_size);
    ULONG produced = 0;
    const NTSTATUS status =
        RtlDecompressBuffer(COMPRESSION_FORMAT_LZNT1, out.data(), out_size, data, static_cast<ULONG>(size), &produced);
    if (NT_SUCCESS(status) && produced > out_size) __builtin_trap();
  }
  return 0;
}
