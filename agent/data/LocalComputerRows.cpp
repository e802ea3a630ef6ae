// The computer and configuration rows of the console's report: this
// computer's rows of the tables Computers and Configs ("localhost"), or,
// when the database has none, rows made from the running system and the
// agent's settings, handed to the caller and never stored.
#include <cstring>
#include <vector>

#include "Nq2Agent.h"
#include "Nq2Engine.h"
#include "agent/data/ConsoleRecords.h"
#include "agent/data/LocalStatistics.h"
#include "common/localdb/SharedRows.h"
#include "engine/base/DriveLookup.h"
#include "engine/base/EngineClient.h"
#include "kvdb/DbOwners.h"
#include "kvdb/SqlBuilder.h"
#include "win/atl.h"
#include "win/oleauto.h"
#include "win/sysinfo.h"
#include "win/text.h"
#include "win/winsock.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

using nq2utils::kLocalComputer;
// Stands in for an empty Domain both in a row read from the table and in one made from the system.
constexpr char16_t kNoDomain[] = u"WORKGROUP";
constexpr DWORD kDomainNameUnits = 512;

// Both SELECT texts mark the computer as %1%, so this one binding ties each read to the rows of
// "localhost". Callers run it inside their own try, because it is evaluated before the handlers in
// ForEachLocalRow are in force.
std::u16string LocalParameterSql(const std::u16string& text) {
  kvdb::CSqlBuilder builder(text);
  builder.SetParam(1, std::u16string(kLocalComputer));
  return builder.CreateSql();
}

// The agent object of this service (its singleton when called inside it).
HRESULT AgentObject(CComPtr<INQ2AgentOp>& agent) { return agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_ALL); }

// The first IPv4 address of the computer's name; empty when it does not resolve.
std::u16string FirstHostAddress(const std::u16string& computer) {
  // Winsock owns the returned hostent and reuses it for the thread's next lookup, so nothing of it
  // is kept. Winsock must already be started in the process; otherwise the call gives null and the
  // address stays empty.
  hostent* host = gethostbyname(win::ToUtf8(computer).c_str());
  // The family check matters because the copy below takes the four bytes of an in_addr; an entry
  // of another family would be misread.
  if (!host || host->h_addrtype != AF_INET || !host->h_addr_list || !host->h_addr_list[0]) return {};
  in_addr address{};
  std::memcpy(&address, host->h_addr_list[0], sizeof address);
  return win::FromUtf8(inet_ntoa(address));
}

// A failed call and a computer without a DNS domain both give an empty text, which ReadFromSystem
// replaces with kNoDomain.
std::u16string GetDnsDomainName() {
  WCHAR name[kDomainNameUnits] = {};
  DWORD size = kDomainNameUnits;
  if (!GetComputerNameExW(ComputerNameDnsDomain, name, &size)) return {};
  return std::u16string(name);
}

std::int32_t GetOsProductType() {
  OSVERSIONINFOEXW version{};
  // The size must be set before the call: it tells Windows that this is the extended structure,
  // the one with wProductType.
  version.dwOSVersionInfoSize = sizeof version;
  // Real product types start at 1, a workstation, so 0 marks a failed query.
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) return 0;
  return version.wProductType;
}

std::int32_t GetProcessorArchitecture() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.u.s.wProcessorArchitecture;
}

}  // namespace

// Answers S_OK for a row, S_FALSE for none and a failure code otherwise. The fields are written
// column by column, so a failure halfway leaves a mixed row; LoadLocal therefore reads into a
// temporary.
HRESULT ComputerRow::ReadFromDatabase() {
  static const std::u16string kSelect =
      u"SELECT ComputerId   ,  \n       ComputerName ,  \n       Domain       ,  \n       IpAddress    ,  \n"
      u"       Type         ,  \n       Processor    ,  \n       TotalSize    ,  \n       FreeSpace    ,  \n"
      u"       LastDefragged,  \n       NextRun         \nFROM Computers         \nWHERE ComputerId = %1%;\n";
  bool found = false;
  HRESULT hr;
  try {
    // Columns are fetched by position, so these indexes must follow the order of the SELECT list:
    // LastDefragged is its ninth column, hence index 8.
    hr = ForEachLocalRow(LocalParameterSql(kSelect), [&](kvdb::IDbReader& row) {
      ComputerId = row.GetString(0);
      ComputerName = row.GetString(1);
      Domain = row.GetString(2);
      IpAddress = row.GetString(3);
      Type = row.GetInt(4);
      Processor = row.GetInt(5);
      TotalSize = row.GetDouble(6);
      FreeSpace = row.GetDouble(7);
      LastDefragged = row.GetDouble(8);
      NextRun = row.GetDouble(9);
      found = true;
      return false;  // the first row only
    });
  } catch (const kvdb::CDbError& error) {
    return kvdb::HResultOfDbError(error);
  }
  if (FAILED(hr)) return hr;
  if (!found) return S_FALSE;
  if (Domain.empty()) Domain = kNoDomain;
  return S_OK;
}

HRESULT ComputerRow::ReadFromSystem() {
  CComPtr<INQ2AgentOp> agent;
  CComPtr<INQ2ComputerInfo> info;
  CComBSTR name;
  HRESULT hr = AgentObject(agent);
  if (FAILED(hr) || FAILED(hr = agent->get_ComputerInfo(&info)) || !info || FAILED(hr = info->get_ComputerName(&name)))
    return hr;
  // What can return an error runs before the first field is set, so a failure leaves the row as it
  // was.
  double total = 0, free_bytes = 0;
  if (FAILED(hr = GetDriveTotals(&total, &free_bytes))) return hr;
  ComputerId = kLocalComputer;
  ComputerName = name.str();
  IpAddress = FirstHostAddress(ComputerName);
  Processor = GetProcessorArchitecture();
  Type = GetOsProductType();
  Domain = GetDnsDomainName();
  TotalSize = total;
  FreeSpace = free_bytes;
  LastDefragged = 0;
  NextRun = 0;
  if (Domain.empty()) Domain = kNoDomain;
  return S_OK;
}

HRESULT ComputerRow::LoadLocal() {
  ComputerRow read;
  HRESULT hr = read.ReadFromDatabase();
  if (FAILED(hr)) return hr;
  // Only an absent row leads to the system; a database error was already returned above and is not
  // hidden behind made values.
  if (hr == S_FALSE) {
    ComputerRow made;
    if (FAILED(hr = made.ReadFromSystem())) return hr;
    *this = made;
  } else {
    *this = read;
  }
  return S_OK;
}

HRESULT ConfigRow::ReadFromDatabase() {
  static const std::u16string kSelect =
      u"SELECT ConfigId         , \n       ComputerId       , \n       SchedulesFlags   , \n"
      u"       ThrottlingFlags  , \n       ProcessorPriority  \nFROM Configs              \n"
      u"WHERE ComputerId = %1%;   \n";
  bool found = false;
  HRESULT hr;
  try {
    hr = ForEachLocalRow(LocalParameterSql(kSelect), [&](kvdb::IDbReader& row) {
      ConfigId = row.GetString(0);
      ComputerId = row.GetString(1);
      SchedulesFlags = row.GetInt(2);
      ThrottlingFlags = row.GetInt(3);
      ProcessorPriority = row.GetInt(4);
      found = true;
      return false;
    });
  } catch (const kvdb::CDbError& error) {
    return kvdb::HResultOfDbError(error);
  }
  if (FAILED(hr)) return hr;
  return found ? S_OK : S_FALSE;
}

HRESULT ConfigRow::ReadFromAgent() {
  CComPtr<INQ2AgentOp> agent;
  CComPtr<INQ2Configuration> configuration;
  HRESULT hr = AgentObject(agent);
  if (FAILED(hr) || FAILED(hr = agent->get_Configuration(&configuration))) return hr;
  // The getters fill locals first, so a failing one leaves the row untouched.
  VARIANT_BOOL throttling = VARIANT_FALSE;
  LONG priority = 0, schedules = 0;
  if (FAILED(hr = configuration->get_IoThrottling(&throttling)) ||
      FAILED(hr = configuration->get_PriorityClass(&priority)) ||
      FAILED(hr = configuration->get_SchedulesFlag(&schedules)))
    return hr;
  // VARIANT_TRUE is -1, so the flag is mapped to 1 or 0 rather than stored as it comes.
  ThrottlingFlags = throttling == VARIANT_TRUE ? 1 : 0;
  ProcessorPriority = priority;
  SchedulesFlags = schedules;
  ConfigId = kLocalComputer;
  ComputerId = kLocalComputer;
  return S_OK;
}

// Works on temporaries like ComputerRow::LoadLocal, so a failure leaves the caller's row
// unchanged.
HRESULT ConfigRow::LoadLocal() {
  ConfigRow read;
  HRESULT hr = read.ReadFromDatabase();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) {
    ConfigRow made;
    if (FAILED(hr = made.ReadFromAgent())) return hr;
    *this = made;
  } else {
    *this = read;
  }
  return S_OK;
}
