// The elevation moniker ("Elevation:Administrator!new:{CLSID}"), programs
// started with the administrator's rights, and the machine's elevation
// broker.
//
// A process with the administrator's rights activates the class itself: it
// is not asked. Any other process, an administrator's own included, cannot
// start a server of the administrator, so it asks the broker: a process of
// the administrator (the service "ElevationBroker", started by the prefix
// tool's `consent` and at every boot) that publishes a class file of its
// own class and takes more requests on its endpoint: "start the server of
// {CLSID} as the administrator", and "start this program as the
// administrator" (the shell's start of a program whose manifest requires
// the administrator, or of "runas") with "tell me when it has ended". The
// broker finds the caller's account from the socket, asks the machine's
// consent (set by the administrator with the prefix tool, as a user would
// answer the prompt), records the prompt and activates the class, or
// starts the program, as the administrator. A program is started only for
// one of the machine's administrators, in the broker's environment, and
// only its starter learns its end. For a class, the caller then takes the
// class object from that server itself, as from any running server, but
// only from one of the administrator's: its objects run there, and the
// server sees its callers as they are. Only a broker of the administrator
// is believed: its class file must be root's and its socket's peer root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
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

void RecordPrompt(unsigned uid, const std::string& what, bool approved) {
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
  lines += name + "|" + what + "|" + (approved ? "approved" : "declined") + "\n";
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

// The programs the broker started, until their starter has waited for
// them; bounded, the ended ones give way first.
constexpr size_t kMaxStartedPrograms = 256;

struct CStartedProgram {
  unsigned uid = 0;
  std::shared_ptr<win::UniqueHandle> process;
};

std::mutex g_started_lock;
std::map<uint64_t, CStartedProgram> g_started;

uint64_t NewTicket() {
  static std::mt19937_64 random{std::random_device{}()};
  return random();
}

bool Ended(const CStartedProgram& program) { return WaitForSingleObject(program.process->Get(), 0) == WAIT_OBJECT_0; }

void RememberStarted(uint64_t ticket, CStartedProgram program) {
  std::lock_guard<std::mutex> guard(g_started_lock);
  if (g_started.size() >= kMaxStartedPrograms) std::erase_if(g_started, [](const auto& e) { return Ended(e.second); });
  if (g_started.size() >= kMaxStartedPrograms) g_started.erase(g_started.begin());
  g_started[ticket] = std::move(program);
}

DWORD ToWin32(HRESULT hr) {
  if (SUCCEEDED(hr)) return 0;
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return HRESULT_CODE(hr);
  return ERROR_SERVICE_NOT_ACTIVE;  // no broker of the machine's answered
}

}  // namespace

HRESULT ServeElevatedProgramStart(unsigned caller_uid, CWireReader& request, CWireWriter& results) {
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
  // libraries, its search paths) would run as the administrator.
  win::process::LaunchRequest launch;
  launch.application = application;
  launch.command_line = command_line;
  launch.directory = directory;
  DWORD pid = 0;
  HANDLE process = nullptr;
  if (const DWORD error = win::process::Launch(launch, &pid, &process)) return HRESULT_FROM_WIN32(error);
  const uint64_t ticket = NewTicket();
  RememberStarted(ticket, {caller_uid, std::make_shared<win::UniqueHandle>(process)});
  results.Pod(static_cast<uint32_t>(pid));
  results.Pod(ticket);
  return S_OK;
}

HRESULT ServeElevatedProgramWait(unsigned caller_uid, CWireReader& request, CWireWriter& results) {
  if (!g_broker) return E_ACCESSDENIED;
  uint64_t ticket = 0;
  if (!request.Pod(&ticket) || !request.AtEnd()) return RPC_E_INVALID_DATA;
  std::shared_ptr<win::UniqueHandle> process;
  {
    std::lock_guard<std::mutex> guard(g_started_lock);
    const auto found = g_started.find(ticket);
    if (found == g_started.end() || found->second.uid != caller_uid) return E_INVALIDARG;
    process = found->second.process;
  }
  WaitForSingleObject(process->Get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process->Get(), &code)) return HRESULT_FROM_WIN32(GetLastError());
  {
    std::lock_guard<std::mutex> guard(g_started_lock);
    g_started.erase(ticket);
  }
  results.Pod(static_cast<uint32_t>(code));
  return S_OK;
}

DWORD StartElevatedProgram(const std::u16string& application, const std::u16string& command_line,
                           const std::u16string& directory, DWORD* pid, HANDLE* process) {
  CWireWriter body;
  PutText(body, application);
  PutText(body, command_line);
  PutText(body, directory);
  std::vector<BYTE> reply;
  size_t at = 0;
  HRESULT hr = BrokerRequest(kFrameStartElevatedProgram, body.bytes(), &reply, &at);
  if (FAILED(hr)) return ToWin32(hr);
  CWireReader r(reply.data() + at, reply.size() - at);
  uint32_t started = 0;
  uint64_t ticket = 0;
  if (!r.Pod(&started) || !r.Pod(&ticket)) return ERROR_INVALID_DATA;
  if (pid) *pid = started;
  // The end is waited for in the broker; a broker that goes away first
  // leaves the outcome unknown, which counts as a failure.
  HANDLE adopted = win::process::AdoptStartedProcess(started, [ticket] {
    CWireWriter wait;
    wait.Pod(ticket);
    std::vector<BYTE> answer;
    size_t results = 0;
    uint32_t code = 1;
    if (SUCCEEDED(BrokerRequest(kFrameWaitElevatedProgram, wait.bytes(), &answer, &results))) {
      CWireReader exit(answer.data() + results, answer.size() - results);
      if (!exit.Pod(&code)) code = 1;
    }
    return static_cast<DWORD>(code);
  });
  if (process)
    *process = adopted;
  else
    CloseHandle(adopted);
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

HRESULT ServeClassServiceStart(REFCLSID clsid) {
  if (!g_broker) return E_ACCESSDENIED;
  const HRESULT hr = StartClassService(clsid, true);
  return hr == S_FALSE ? REGDB_E_CLASSNOTREG : hr;
}

HRESULT ServeServiceStart(unsigned caller_uid, const std::vector<std::u16string>& name_and_arguments) {
  if (!g_broker) return E_ACCESSDENIED;
  // Starting a service by its name is an administrator's; activating a
  // class (above) is everyone's.
  if (!IdentityOfUid(caller_uid).is_administrator) return E_ACCESSDENIED;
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

// "volume-<hex>.lock" in the run folder, root's, shared by the processes
// that have the volume mounted (io/ImageCoherence.h).
HRESULT OpenVolumeLockFile(const std::string& name, int* descriptor) {
  constexpr std::string_view kStart = "volume-", kEnd = ".lock";
  if (name.size() <= kStart.size() + kEnd.size() || name.compare(0, kStart.size(), kStart) != 0 ||
      name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0 ||
      !std::all_of(name.begin() + kStart.size(), name.end() - kEnd.size(),
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
    return E_ACCESSDENIED;
  const std::string path = (PrefixPath("run") / name).string();
  const int fd = win::host::RetryAfterSignal(
      [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600); });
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

HRESULT ServeImageOpen(unsigned caller_uid, bool lock_file, const std::string& path_or_name, int* descriptor) {
  if (!g_broker) return E_ACCESSDENIED;
  // The machine's disks are its administrators', as a host's are its disk
  // group's: nobody else is handed them.
  if (!IdentityOfUid(caller_uid).is_administrator) return E_ACCESSDENIED;
  return lock_file ? OpenVolumeLockFile(path_or_name, descriptor) : OpenDriveImage(path_or_name, descriptor);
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
