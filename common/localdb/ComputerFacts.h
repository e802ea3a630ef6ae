// Facts about the local computer that its rows in the local database carry
// (the engine's statistics and the agent's next-run update both write the
// "localhost" row of Computers): its IPv4 addresses and the size and free
// space of the drives the engine knows.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace nq2utils {

// The host's IPv4 addresses in dotted decimal, by name resolution, in the
// resolver's order. A resolution failure is the socket error as an HRESULT
// with an empty list.
HRESULT GetHostAddresses(const std::u16string& host, std::vector<std::u16string>& addresses);
// The first of GetHostAddresses, or empty.
std::u16string FirstHostAddress(const std::u16string& host);
// Cluster size times total clusters, and times free clusters, summed over
// the engine's drives (its DriveManager as a local server); a drive whose
// values cannot be read is skipped. Failing to create the engine object or
// to read its list is that error (both outputs 0).
HRESULT GetDriveTotals(double* total_bytes, double* free_bytes);

}  // namespace nq2utils
