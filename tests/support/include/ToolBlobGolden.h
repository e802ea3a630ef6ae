// The golden bytes of the blobs the tools and the main program exchange,
// from the independent codec tests/golden/ToolBlobGolden.py (written from
// the record tables, sharing no code with either side): the bytes of its
// fixed samples by name ("duplicates.groups", …), and its reading of bytes
// the suite wrote.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Every sample's bytes; empty when the codec could not be run.
std::map<std::string, std::vector<std::uint8_t>> GoldenToolBlobs();
// The codec's JSON of `bytes` read as the blob `kind` (a sample name
// without its suffix); empty when it refuses them.
std::string GoldenDecode(const std::string& kind, const std::vector<std::uint8_t>& bytes);
