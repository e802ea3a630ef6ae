// The installer tests' shared pieces (see InstallerTestMachine.h).
#include "install/actions/tests/InstallerTestMachine.h"

#include <algorithm>
#include <atomic>

#include "install/actions/InstallerFrame.h"
#include "win/registry.h"

namespace {

// Gives installer tests a session, a chosen Windows version and pauses that return at once. Each
// object makes its change in the constructor and undoes or releases it in the destructor, so its
// scope sets how long the change lasts. The version sits in the machine's registry and the pause
// counts in file-wide counters, so overlapping objects of one class would act on the same state.
constexpr const char16_t* kNtVersion = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::atomic<int> g_pauses{0};
std::atomic<unsigned long long> g_pause_ms{0};
std::atomic<unsigned long> g_longest_ms{0};

// Replaces the real wait and returns at once. It is a plain function with no object behind it, so
// its counts are globals.
void CountPause(DWORD milliseconds, HANDLE) {
  ++g_pauses;
  g_pause_ms += milliseconds;
  if (milliseconds > g_longest_ms) g_longest_ms = milliseconds;
}

}  // namespace

CTestInstallSession::CTestInstallSession(TestProperties properties) {
  win::msi::SessionOptions options;
  options.properties = std::move(properties);
  m_handle = win::msi::OpenInstallSession(options);
}

CTestInstallSession::~CTestInstallSession() { MsiCloseHandle(m_handle); }

std::vector<std::u16string> CTestInstallSession::Log() const { return win::msi::SessionLog(m_handle); }

bool CTestInstallSession::Logged(const std::u16string& line) const {
  const auto log = Log();
  return std::find(log.begin(), log.end(), line) != log.end();
}

CWindowsVersion::CWindowsVersion(const std::u16string& version) {
  // An empty m_before tells the destructor to delete the value rather than write it back.
  if (win::registry::GetString(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentVersion", &m_before) != 0) m_before.clear();
  win::registry::SetString(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentVersion", version);
}

CWindowsVersion::~CWindowsVersion() {
  if (m_before.empty())
    win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentVersion");
  else
    win::registry::SetString(HKEY_LOCAL_MACHINE, kNtVersion, u"CurrentVersion", m_before);
}

CCountedPauses::CCountedPauses() {
  // Zeroed before the hook goes in, so an earlier object's counts do not carry over.
  g_pauses = 0;
  g_pause_ms = 0;
  g_longest_ms = 0;
  SetInstallerPause(&CountPause);
}

CCountedPauses::~CCountedPauses() { SetInstallerPause(nullptr); }

int CCountedPauses::Count() { return g_pauses; }
unsigned long long CCountedPauses::TotalMs() { return g_pause_ms; }
unsigned long CCountedPauses::LongestMs() { return g_longest_ms; }
