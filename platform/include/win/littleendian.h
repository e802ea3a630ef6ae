// Little-endian fields of on-disk and wire structures (NTFS and FAT records,
// registry hives, the driver's buffers), read and written at any alignment.
// The formats and the host are both little-endian, so a field is its bytes;
// memcpy keeps an unaligned read defined.
#pragma once

#include <cstdint>
#include <cstring>

namespace win {

inline std::uint16_t Get16(const void* at) {
  std::uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
inline std::uint32_t Get32(const void* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
inline std::uint64_t Get64(const void* at) {
  std::uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
inline void Put16(void* at, std::uint16_t value) { std::memcpy(at, &value, sizeof value); }
inline void Put32(void* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); }
inline void Put64(void* at, std::uint64_t value) { std::memcpy(at, &value, sizeof value); }

}  // namespace win
