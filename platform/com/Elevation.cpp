// The elevation moniker ("Elevation:Administrator!new:{CLSID}"), programs
// started with the administrator's rights, and the machine's elevation
// broker.
//
// A process with the administrator's rights activates the class itself: it
// is not asked. Any other process, an administrator's own included, cannot
// start a server of the administrator, so it asks the broker: a process of
// the administrator (the service "ElevationBroker" of the machine, set up
// with it, started at every boot and again by the service manager when it
// dies) that publishes a class file of its own class and takes more
// requests on its endpoint: "start the server of {CLSID} as the
// administrator", and "start this program as the administrator" (the
// shell's start of a program whose manifest requires the administrator, or
// of "runas"). The broker finds the caller's account from the socket, asks
// the machine's consent (set by the administrator with the prefix tool, as
// a user would answer the prompt), records the prompt and activates the
// class, or starts the program, as the administrator. A program is started
// only for one of the machine's administrators, in the broker's
// environment, under a keeper of its own, and only its starter is handed
// the report of its end: its handle is signalled at the program's real end
// with its exit code even when the broker has gone meanwhile. For a class,
// the caller then takes the
// class object from that server itself, as from any running server, but
// only from one of the administrator's: its objects run there, and the
// server sees its callers as they are. Only a broker of the administrator
// is believed: its class file must be root's and its socket's peer root.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include "platform/com/ComInternal.h"
#include "platform/core/CaseFold.h"
#include "platform/core/HostCalls.h"
#include "win/fs.h"
#include "win/prefix.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace win::com {

namespace {

std::filesystem::path PromptLog() { return PrefixPath("log") / "elevation.log"; }

// Any account can ask as often as it likes, and the log is the
// administrator's: it keeps its newest lines within kPromptLogBytes, and
// each caller's declined requests are recorded kDeclinedBurst at once and
// then one per kDeclinedInterval; those passed over are counted, and the
// count goes in with the caller's next recorded line. Approved requests are
// always recorded: each one started a server.
constexpr std::uintmax_t kPromptLogBytes = 1 << 20;
constexpr double kDeclinedBurst = 20;
constexpr std::chrono::seconds kDeclinedInterval{6};
// Callers remembered at once; past it the memory starts afresh.
constexpr std::size_t kRememberedCallers = 4096;

struct CCallerRecords {
  double allowance = kDeclinedBurst;
  std::chrono::steady_clock::time_point last{};
  unsigned long long passed_over = 0;
};

std::mutex g_prompt_log_lock;
std::unordered_map<unsigned, CCallerRecords> g_caller_records;

std::atomic<bool> g_broker{false};
DWORD g_broker_cookie = 0;

// The broker's own class: published so that callers find its endpoint. It
// makes no objects.
class CBrokerClass final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** object) override {
    if (object) *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// "Elevation:Administrator!new:{…}": the class and whether an instance
// (new) or the class object (clsid) is asked for.
bool ParseElevationName(std::u16string_view name, CLSID* clsid, bool* instance) {
  using win::core::EqualNoCase;
  constexpr std::u16string_view kPrefix = u"Elevation:";
  if (name.size() < kPrefix.size() || !EqualNoCase(name.substr(0, kPrefix.size()), kPrefix)) return false;
  name.remove_prefix(kPrefix.size());
  const size_t bang = name.find(u'!');
  if (bang == std::u16string_view::npos) return false;
  const std::u16string_view level = name.substr(0, bang);
  if (!EqualNoCase(level, u"Administrator") && !EqualNoCase(level, u"Highest")) return false;
  name.remove_prefix(bang + 1);
  const size_t colon = name.find(u':');
  if (colon == std::u16string_view::npos) return false;
  const std::u16string_view kind = name.substr(0, colon);
  if (EqualNoCase(kind, u"new"))
    *instance = true;
  else if (EqualNoCase(kind, u"clsid"))
    *instance = false;
  else
    return false;
  const std::u16string text(name.substr(colon + 1));
  return SUCCEEDED(CLSIDFromString(text.c_str(), clsid));
}

// One request of `uid` in the log: "<account>|<what>|<answer>", where the
// answer is "approved" or "declined" unless named.
void RecordPrompt(unsigned uid, const std::string& what, bool approved, const char* answer = nullptr) {
  std::lock_guard<std::mutex> guard(g_prompt_log_lock);
  if (g_caller_records.size() >= kRememberedCallers && !g_caller_records.count(uid)) g_caller_records.clear();
  CCallerRecords& caller = g_caller_records[uid];
  const auto now = std::chrono::steady_clock::now();
  if (caller.last != std::chrono::steady_clock::time_point{}) {
    const double earned = std::chrono::duration<double>(now - caller.last) / kDeclinedInterval;
    caller.allowance = std::min(kDeclinedBurst, caller.allowance + earned);
  }
  caller.last = now;
  if (!approved) {
    if (caller.allowance < 1) {
      ++caller.passed_over;
      return;
    }
    caller.allowance -= 1;
  }
  const std::string name = ToUtf8(IdentityOfUid(uid).name);
  std::string lines;
  if (caller.passed_over > 0) {
    lines = name + "|" + std::to_string(caller.passed_over) + " declined requests not recorded\n";
    caller.passed_over = 0;
  }
  lines += name + "|" + what + "|" + (answer ? answer : approved ? "approved" : "declined") + "\n";
  win::host::AppendToLog(PromptLog(), lines, kPromptLogBytes);
}

// ---- programs started elevated
// A text on the wire: u32 count of UTF-16 units, then the units.
constexpr uint32_t kMaxProgramText = 32768;

void PutText(CWireWriter& w, const std::u16string& text) {
  w.Pod(static_cast<uint32_t>(text.size()));
  w.Raw(text.data(), text.size() * sizeof(char16_t));
}

bool GetText(CWireReader& r, std::u16string* text) {
  uint32_t size = 0;
  if (!r.Pod(&size) || size > kMaxProgramText || size * sizeof(char16_t) > r.left()) return false;
  text->resize(size);
  return r.Raw(text->data(), size * sizeof(char16_t));
}

DWORD ToWin32(HRESULT hr) {
  if (SUCCEEDED(hr)) return 0;
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return HRESULT_CODE(hr);
  return ERROR_SERVICE_NOT_ACTIVE;  // no broker of the machine's answered
}

}  // namespace

HRESULT ServeElevatedProgramStart(unsigned caller_uid, CWireReader& request, CWireWriter& results, int* descriptor) {
  if (!g_broker) return E_ACCESSDENIED;
  std::u16string application, command_line, directory;
  if (!GetText(request, &application) || !GetText(request, &command_line) || !GetText(request, &directory) ||
      !request.AtEnd())
    return RPC_E_INVALID_DATA;
  // Only an administrator may be asked; an ordinary account is refused
  // outright, whatever the consent says.
  if (!IdentityOfUid(caller_uid).is_administrator) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  if (caller_uid != 0) {
    const bool approved = ElevationConsentGiven();
    RecordPrompt(caller_uid, ToUtf8(application), approved);
    if (!approved) return HRESULT_FROM_WIN32(ERROR_CANCELLED);
  }
  // The broker's own environment, never the caller's: what it names (its
  // libraries, its search paths) would run as the administrator. The
  // program's keeper, not the broker, waits for its end.
  win::process::LaunchRequest launch;
  launch.application = application;
  launch.command_line = command_line;
  launch.directory = directory;
  int end_report = -1;
  launch.end_report = &end_report;
  DWORD pid = 0;
  if (const DWORD error = win::process::Launch(launch, &pid, nullptr)) return HRESULT_FROM_WIN32(error);
  results.Pod(static_cast<uint32_t>(pid));
  *descriptor = end_report;
  return S_OK;
}

DWORD StartElevatedProgram(const std::u16string& application, const std::u16string& command_line,
                           const std::u16string& directory, DWORD* pid, HANDLE* process) {
  CWireWriter body;
  PutText(body, application);
  PutText(body, command_line);
  PutText(body, directory);
  std::vector<BYTE> results;
  int end_report = -1;
  HRESULT hr = BrokerRequestWithDescriptor(kFrameStartElevatedProgram, body.bytes(), &results, &end_report);
  win::host::CHostFd report(end_report);
  if (FAILED(hr)) return ToWin32(hr);
  CWireReader r(results.data(), results.size());
  uint32_t started = 0;
  if (!r.Pod(&started) || report.get() < 0) return ERROR_INVALID_DATA;
  if (pid) *pid = started;
  // The program's end comes on the report its keeper writes, not from the
  // broker: the handle is the program's whatever becomes of the broker.
  HANDLE kept = win::process::KeptProcessHandle(started, report.Release());
  if (process)
    *process = kept;
  else
    CloseHandle(kept);
  return 0;
}

HRESULT ServeElevatedClass(unsigned caller_uid, REFCLSID clsid) {
  if (!g_broker) return E_ACCESSDENIED;
  if (caller_uid != 0) {
    const bool approved = ElevationConsentGiven();
    RecordPrompt(caller_uid, GuidText(clsid), approved);
    if (!approved) return HRESULT_FROM_WIN32(ERROR_CANCELLED);
  }
  // Activated here, the class's server runs as the administrator (started
  // now when it was not running) and has registered its class object.
  IClassFactory* factory = nullptr;
  const HRESULT hr =
      CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (factory) factory->Release();
  return hr;
}

HRESULT ServeClassServiceStart(unsigned caller_uid, REFCLSID clsid) {
  if (!g_broker) return E_ACCESSDENIED;
  // Activating a class is every caller's right: recorded, never refused.
  RecordPrompt(caller_uid, "start the service of class " + GuidText(clsid), true, "started");
  const HRESULT hr = StartClassService(clsid, true);
  return hr == S_FALSE ? REGDB_E_CLASSNOTREG : hr;
}

HRESULT ServeServiceStart(unsigned caller_uid, const std::vector<std::u16string>& name_and_arguments) {
  if (!g_broker) return E_ACCESSDENIED;
  // Starting a service by its name is an elevated request of an
  // administrator, asked like any other; activating a class (above) is
  // everyone's.
  if (!IdentityOfUid(caller_uid).is_administrator) return E_ACCESSDENIED;
  if (caller_uid != 0) {
    const bool approved = ElevationConsentGiven();
    RecordPrompt(caller_uid, "start the service " + ToUtf8(name_and_arguments[0]), approved);
    if (!approved) return HRESULT_FROM_WIN32(ERROR_CANCELLED);
  }
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  win::UniqueServiceHandle service(
      manager.Get() ? OpenServiceW(manager.Get(), name_and_arguments[0].c_str(), SERVICE_START) : nullptr);
  if (!service.Get()) return HRESULT_FROM_WIN32(GetLastError());
  std::vector<LPCWSTR> arguments;
  for (size_t i = 1; i < name_and_arguments.size(); ++i) arguments.push_back(name_and_arguments[i].c_str());
  if (!StartServiceW(service.Get(), static_cast<DWORD>(arguments.size()), arguments.data()))
    return HRESULT_FROM_WIN32(GetLastError());
  return S_OK;
}

namespace {

// The same host file: device and inode.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// An image or block device under one of the machine's drives, read-only.
// The path is looked at before it is opened (nothing but a drive's image
// is ever opened here) and the open file again after, in case the path
// changed in between.
HRESULT OpenDriveImage(const std::string& path, int* descriptor) {
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || !(S_ISREG(named.st_mode) || S_ISBLK(named.st_mode))) return E_ACCESSDENIED;
  bool drive = false;
  for (const win::fs::DriveInfo& info : win::fs::ListDrives()) {
    struct stat target {};
    if (!info.is_folder && ::stat(info.target.c_str(), &target) == 0 && SameFile(named, target)) drive = true;
  }
  if (!drive) return E_ACCESSDENIED;
  const int fd =
      win::host::RetryAfterSignal([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
  struct stat opened {};
  if (fd < 0) return E_ACCESSDENIED;
  if (::fstat(fd, &opened) != 0 || !SameFile(named, opened)) {
    ::close(fd);
    return E_ACCESSDENIED;
  }
  ::fcntl(fd, F_SETFL, 0);
  *descriptor = fd;
  return S_OK;
}

// The page file of one of the machine's image volumes in the run folder
// (io/ImageCoherence.h), read-only: only the name of a drive the machine
// has (made here, one page, when no writer has made it yet, so that the
// reader sees the writers that come later), and nothing a lock could be
// taken on that a writer waits for.
HRESULT OpenVolumePage(const std::string& name, int* descriptor) {
  bool drive = false;
  for (const win::fs::DriveInfo& info : win::fs::ListDrives())
    if (!info.is_folder && win::fs::VolumeRunFileName(win::fs::ImageVolumeGuid(info.target), ".page") == name)
      drive = true;
  if (!drive) return E_ACCESSDENIED;
  const std::string path = (PrefixPath("run") / name).string();
  auto open_page = [&] {
    return win::host::RetryAfterSignal(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK); });
  };
  int fd = open_page();
  if (fd < 0 && errno == ENOENT) {
    win::host::CHostFd made(win::host::RetryAfterSignal(
        [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); }));
    if (made.get() >= 0 && ::ftruncate(made.get(), static_cast<off_t>(win::fs::kVolumePageBytes)) != 0)
      ::unlink(path.c_str());
    fd = open_page();
  }
  struct stat opened {};
  if (fd < 0) return E_ACCESSDENIED;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
    ::close(fd);
    return E_ACCESSDENIED;
  }
  ::fcntl(fd, F_SETFL, 0);
  *descriptor = fd;
  return S_OK;
}

}  // namespace

HRESULT ServeImageOpen(unsigned caller_uid, bool volume_page, const std::string& path_or_name, int* descriptor) {
  if (!g_broker) return E_ACCESSDENIED;
  // The machine's disks are its administrators', as a host's are its disk
  // group's: nobody else is handed them.
  HRESULT hr = E_ACCESSDENIED;
  if (IdentityOfUid(caller_uid).is_administrator)
    hr = volume_page ? OpenVolumePage(path_or_name, descriptor) : OpenDriveImage(path_or_name, descriptor);
  // Every grant is recorded; refusals within the caller's allowance.
  std::string what = (volume_page ? "read the volume page " : "read the drive image ") + path_or_name;
  for (char& c : what)
    if (c == '\n' || c == '|') c = '?';
  RecordPrompt(caller_uid, what, SUCCEEDED(hr), SUCCEEDED(hr) ? "granted" : "refused");
  return hr;
}

DWORD SetElevationConsent(bool approve) { return win::process::SetElevationConsent(approve); }

bool ElevationConsentGiven() { return win::process::ElevationConsentGiven(); }

std::vector<std::string> ElevationPrompts() {
  std::vector<std::string> lines;
  std::ifstream in(PromptLog());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

HRESULT ServeElevationRequests() {
  if (!CurrentProcessElevated()) return E_ACCESSDENIED;
  static CBrokerClass broker_class;
  if (g_broker.exchange(true)) return S_OK;
  const HRESULT hr = CoRegisterClassObject(CLSID_ElevationBroker, &broker_class, CLSCTX_LOCAL_SERVER,
                                           REGCLS_MULTIPLEUSE, &g_broker_cookie);
  if (FAILED(hr)) g_broker = false;
  return hr;
}

void StopServingElevationRequests() {
  if (g_broker.exchange(false)) CoRevokeClassObject(g_broker_cookie);
}

}  // namespace win::com

using namespace win::com;

extern "C" {

HRESULT CoGetObject(LPCWSTR name, BIND_OPTS* options, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!name) return E_INVALIDARG;
  CLSID clsid;
  bool instance = true;
  if (!ParseElevationName(win::WideView(name), &clsid, &instance)) return MK_E_SYNTAX;
  // The moniker names a local server: the bind options must say so.
  if (!options || options->cbStruct < sizeof(BIND_OPTS2) ||
      !(static_cast<BIND_OPTS2*>(options)->dwClassContext & CLSCTX_LOCAL_SERVER))
    return E_INVALIDARG;
  IClassFactory* factory = nullptr;
  HRESULT hr = win::CurrentProcessElevated() ? CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                                                reinterpret_cast<void**>(&factory))
                                             : ElevatedClassObject(clsid, &factory);
  if (FAILED(hr)) return hr;
  hr = instance ? factory->CreateInstance(nullptr, iid, object) : factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

}  // extern "C"
