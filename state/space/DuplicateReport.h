// DuplicateReport: the byte string the duplicate finder stores as its
// advice (groups, no entries) or its results (entries, no groups) and hands
// out through GetAdvice and GetResults. Little-endian, no padding, strings
// as a u32 count of UTF-16 units and the units:
//   u32 N, N × (path, u64 size, u32 error),
//   u32 G, G × (kept path, u32 m, m × path, u32 c, c × u64 time, u64 size,
//               u64 kept time).
#pragma once

#include <vector>

#include "DuplicateScanEngine.h"
#include "FolderWalkers.h"

std::vector<BYTE> SerializeDuplicateReport(const std::vector<DeletedFileRecord>& entries,
                                           const std::vector<DuplicateGroup>& groups);
// Reads a report back; false for one that is cut short or has bytes over.
bool DeserializeDuplicateReport(const std::vector<BYTE>& bytes, std::vector<DeletedFileRecord>* entries,
                                std::vector<DuplicateGroup>* groups);
