// Facts about the local computer that its rows in the local database carry
// (the engine's statistics and the agent's next-run update both write the
// "localhost" row of Computers): its names, its IPv4 addresses and the
// statement that makes the row. The drive totals it carries come from the
// engine (EngineClient.h).
#pragma once

#include <string>
#include <vector>

#include "common/localdb/SharedRows.h"
#include "win/sysinfo.h"
#include "win/types.h"

namespace nq2utils {

// The computer's name in a GetComputerNameExW format; empty when unreadable.
std::u16string ComputerNameOf(COMPUTER_NAME_FORMAT format);

// The host's IPv4 addresses in dotted decimal, by name resolution, in the
// resolver's order. A resolution failure is the socket error as an HRESULT
// with an empty list.
HRESULT GetHostAddresses(const std::u16string& host, std::vector<std::u16string>& addresses);
// The first of GetHostAddresses, or empty.
std::u16string FirstHostAddress(const std::u16string& host);
// The local computer's row of Computers as its writers make it: name,
// domain and address as given, the machine's product type and processor
// from the system, then the drive totals, the last defragmentation and the
// next run.
struct LocalComputerRow {
  std::u16string name;
  std::u16string domain;
  std::u16string address;
  double total_size = 0;
  double free_space = 0;
  double last_defragged = 0;
  double next_run = 0;
};
// The INSERT statement of that row.
std::u16string InsertLocalComputerSql(const LocalComputerRow& row);

}  // namespace nq2utils
