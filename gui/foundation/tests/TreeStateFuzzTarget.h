// The tree view's saved-state reader over any bytes: never a crash, a hang
// or a read out of bounds; a state it accepts writes back to bytes it reads
// to the same state.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzTreeState(const std::uint8_t* data, std::size_t size);
