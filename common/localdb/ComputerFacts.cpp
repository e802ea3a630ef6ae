// The local computer's facts for its database rows (see ComputerFacts.h).
#include "common/localdb/ComputerFacts.h"

#include <string>

#include "kvdb/SqlBuilder.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/strings.h"
#include "win/winsock.h"

namespace nq2utils {

namespace {

// Each %n% mark is filled by the SetParam call of the same number in InsertLocalComputerSql, so a
// new column needs changes in both places.
const char16_t kInsertComputer[] =
    u"INSERT INTO Computers                                                   \n"
    u"  (ComputerId, ComputerName, Domain, IpAddress, Type, Processor,       \n"
    u"   TotalSize, FreeSpace, LastDefragged, NextRun)                       \n"
    u"VALUES(%1%, %2%, %3%, %4%, %5%, %6%, %7%, %8%, %9%, %10%);             \n";

}  // namespace

std::u16string ComputerNameOf(COMPUTER_NAME_FORMAT format) {
  WCHAR name[512] = {};
  DWORD size = 512;
  // On success the call sets size to the length without the terminator, so "PC7" gives 3; the cap
  // of 511 keeps the copy inside the buffer.
  return GetComputerNameExW(format, name, &size) ? std::u16string(name, size < 512 ? size : 511) : std::u16string();
}

std::u16string InsertLocalComputerSql(const LocalComputerRow& row) {
  OSVERSIONINFOEXW version{};
  // GetVersionExW reads this size to tell the longer structure, which holds wProductType, from the
  // plain one, so it must be set before the call.
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version));
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  kvdb::CSqlBuilder insert(kInsertComputer);
  // The id is the fixed "localhost" whatever row.name holds, which lets SelectComputerNameSql find
  // the row by its default argument.
  insert.SetParam(1, std::u16string(kLocalComputer));
  insert.SetParam(2, row.name);
  insert.SetParam(3, row.domain);
  insert.SetParam(4, row.address);
  insert.SetParam(5, static_cast<int>(version.wProductType));
  insert.SetParam(6, static_cast<int>(system.u.s.wProcessorArchitecture));
  insert.SetParam(7, row.total_size);
  insert.SetParam(8, row.free_space);
  insert.SetParam(9, row.last_defragged);
  insert.SetParam(10, row.next_run);
  return insert.CreateSql();
}

HRESULT GetHostAddresses(const std::u16string& host, std::vector<std::u16string>& addresses) {
  addresses.clear();
  char name[256] = {};
  // The length -1 converts the terminator too, which gethostbyname needs. A name too long for the
  // buffer fails here, with the list already emptied.
  if (WideCharToMultiByte(CP_ACP, 0, host.c_str(), -1, name, sizeof name, nullptr, nullptr) <= 0)
    return HRESULT_FROM_WIN32(GetLastError());
  // Winsock owns the result and may overwrite it on the thread's next lookup, so the addresses are
  // copied into strings below.
  const hostent* found = gethostbyname(name);
  if (!found) {
    const int error = WSAGetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  // An answer other than IPv4 is a success with an empty list, which is why FirstHostAddress tests
  // for both.
  if (found->h_addrtype != AF_INET || found->h_length != 4 || !found->h_addr_list) return S_OK;
  for (char* const* entry = found->h_addr_list; *entry; ++entry) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(*entry);
    const std::string text = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                             std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
    addresses.emplace_back(text.begin(), text.end());
  }
  return S_OK;
}

std::u16string FirstHostAddress(const std::u16string& host) {
  std::vector<std::u16string> addresses;
  if (FAILED(GetHostAddresses(host, addresses)) || addresses.empty()) return std::u16string();
  return addresses.front();
}

}  // namespace nq2utils
