#include "FileExtentQueries.h"

#include <cstring>
#include <vector>

#include "DefragApi.h"
#include "win/errors.h"

namespace {
constexpr DWORD kLayoutBufferBytes = 131072;
}

bool QueryFileExtents(HANDLE file, std::uint64_t& vcn, std::uint64_t& firstCluster, std::uint64_t& contiguous,
                      std::uint64_t& covered) {
  firstCluster = trevfs::kNoLcn;
  contiguous = 0;
  covered = 0;
  std::uint64_t current = vcn;
  std::vector<std::uint8_t> buffer(kLayoutBufferBytes);
  DWORD answer = ERROR_MORE_DATA;
  bool stopped = false;
  while (answer == ERROR_MORE_DATA && !stopped) {
    DWORD returned = 0;
    answer = DefragOnlineQueryExtentInformation(file, current, kLayoutBufferBytes, buffer.data(), &returned);
    if (answer != ERROR_SUCCESS && answer != ERROR_MORE_DATA) break;
    trevfs::ExtentListHeader header;
    std::memcpy(&header, buffer.data(), sizeof header);
    const std::uint32_t fit = (kLayoutBufferBytes - sizeof header) / sizeof(trevfs::ExtentPair);
    std::uint64_t start = header.StartingVcn;
    const std::uint32_t count = header.ExtentCount < fit ? header.ExtentCount : fit;
    for (std::uint32_t i = 0; i < count; ++i) {
      trevfs::ExtentPair pair;
      std::memcpy(&pair, buffer.data() + sizeof header + i * sizeof pair, sizeof pair);
      if (pair.NextVcn <= current) {
        start = pair.NextVcn;
        continue;
      }
      if (pair.Lcn != trevfs::kNoLcn) {
        const std::uint64_t from = start > current ? start : current;
        const std::uint64_t lcn = pair.Lcn + (from - start);
        if (firstCluster == trevfs::kNoLcn) {
          vcn = from;
          firstCluster = lcn;
          contiguous = pair.NextVcn - from;
        } else if (firstCluster + contiguous != lcn) {
          stopped = true;
          break;
        } else {
          contiguous += pair.NextVcn - from;
        }
      }
      current = pair.NextVcn;
      start = pair.NextVcn;
    }
    if (count == 0) break;
  }
  if (firstCluster == trevfs::kNoLcn) return false;
  covered = current - vcn;
  return true;
}
