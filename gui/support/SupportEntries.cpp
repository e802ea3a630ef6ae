// The generic entries of the self-diagnostics engine: what each checks of
// the installation and how each repairs it, and the service-manager
// helpers they share.
//
// A repair counts only when it has really happened: the program it starts
// (regsvr32 by its system path, a service program by its full path in the
// installation folder) must end with exit code 0, and the entry's own check
// must then pass.
#include <array>

#include "Nq2Agent.h"
#include "Nq2Cleaner.h"
#include "Nq2Engine.h"
#include "Nq2State.h"
#include "Nq2Utils.h"
#include "common/access/ProcessRights.h"
#include "gui/support/SupportEntries.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/fileaccess.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/sysinfo.h"
#include "win/uniquehandle.h"

namespace {

using CGenericEntry = CSupportEngine::CGenericEntry;

// A registration program runs in seconds; one that hangs has failed.
constexpr DWORD kRepairProgramTimeLimit = 120000;

// FixDriver passes this name as both the service name and the display name, and CheckDriver looks
// the service up by it, so the two must go on using the same constant or a finished repair would
// still scan as a fault.
const char16_t kDriverService[] = u"TrevFS";
const char16_t kDriverServiceGroup[] = u"file system";
// Where the installation puts the driver, relative to the Windows folder.
const char16_t kDriverImagePath[] = u"System32\\drivers\\TrevFS.sys";

// The files a working installation has in its folder, in the order checked.
constexpr std::array<const char16_t*, 9> kRequiredFiles = {u"Nq2AutoUpd.exe", u"Nq2Agent.exe",   u"Nq2Engine.exe",
                                                           u"Nq2Utils.dll",   u"Nq2Cleaner.dll", u"Nq2Db.dll",
                                                           u"Nq2State.dll",   u"Calvorix.exe",   u"sqlite3.dll"};

// True when an object of the class can be created in the given context and offers `iid`. This
// tests more than the registry entry, since the library must load or the server must start. The
// object is released at once because the result code is the answer. The calling thread must
// already have initialized COM, as the probe does before it runs repairs.
bool ComClassWorks(REFCLSID clsid, REFIID iid, DWORD context) {
  IUnknown* object = nullptr;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, context, iid, reinterpret_cast<void**>(&object));
  if (object) object->Release();
  return SUCCEEDED(hr);
}

// Keeps "the service manager could not be asked" apart from "it was asked and the service could
// not be opened", because the checks log a different reason for each.
enum class EService { kNoManager, kFound, kMissing };

// Read access is enough for the question, so a check can run without the administrator's rights. A
// failure to open the service counts as kMissing whatever its error code. The manager handle
// closes itself on every return, while the service handle must be closed by hand.
EService ServiceTest(const std::u16string& name) {
  CScmHandle manager;
  if (manager.Open(GENERIC_READ) != 0) return EService::kNoManager;
  SC_HANDLE service = manager.OpenService(name, GENERIC_READ);
  if (!service) return EService::kMissing;
  manager.CloseService(service);
  return EService::kFound;
}

// GetSystemDirectoryW returns 0 on failure and the needed size when the buffer is too small. A
// length is therefore used only when it lies between 1 and MAX_PATH - 1, and otherwise the usual
// system folder is taken. The result has no trailing backslash, so one is added before the name.
std::u16string SystemProgram(const char16_t* name) {
  WCHAR folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  std::u16string path = length > 0 && length < MAX_PATH ? std::u16string(folder, length) : u"C:\\Windows\\System32";
  return path + u"\\" + name;
}

// Starts `program` hidden in the installation folder and waits for it:
// true when it ran to its end with exit code 0.
bool RunToEnd(const CGenericEntry& entry, const std::u16string& program, const std::u16string& parameters) {
  // UniqueHandle takes over the process handle from StartHidden, so each return below closes it.
  win::UniqueHandle process(StartHidden(program, parameters, entry.Folder()));
  if (!process) return false;
  // The wait blocks the calling thread for up to 120000 ms, two minutes. A program still running
  // then is ended, so that it cannot change the registration after the repair has been reported as
  // failed.
  if (WaitForSingleObject(process.Get(), kRepairProgramTimeLimit) != WAIT_OBJECT_0) {
    TerminateProcess(process.Get(), 1);
    return false;
  }
  // The start value is not 0, so success can come only from an exit code that was really read.
  DWORD code = STILL_ACTIVE;
  return GetExitCodeProcess(process.Get(), &code) && code == 0;
}

// The common end of the registration repairs (4 to 8).
bool Registered(CGenericEntry& entry, QString& log, bool& restart, const std::u16string& program,
                const std::u16string& parameters) {
  // The second check runs for its result alone. Its text goes into this throwaway string, so the
  // repair's log holds the registration lines without a scan report between them.
  QString unused;
  // The order matters: the check is made after the program has ended with code 0, and it is
  // skipped when the program failed. `restart` is left alone on failure, which is why each calling
  // repair sets it to false first.
  if (RunToEnd(entry, program, parameters) && !entry.Check(unused)) {
    log += entry.Tr("Registration SUCCEEDED\n\n");
    restart = true;
    return true;
  }
  log += entry.Tr("Registration FAILED\n\n");
  return false;
}

// The library is named without a folder, and RunToEnd makes the installation folder the working
// directory of regsvr32. The /s switch keeps its message boxes away, so a hidden run cannot wait
// for somebody to close one.
bool RegisterLibrary(CGenericEntry& entry, QString& log, bool& restart, const char16_t* library) {
  return Registered(entry, log, restart, SystemProgram(u"regsvr32.exe"), std::u16string(u"/s /c ") + library);
}

// ---- 2: required files
bool CheckFiles(CGenericEntry& entry, QString& log) {
  // The loop goes on after a missing file, so one scan lists the state of all nine. With
  // sqlite3.dll gone, the first eight lines end in "Present", the last reads "sqlite3.dll...NOT
  // present" and the verdict is FAILED.
  log += entry.Tr("Checking to see if required files are present ...\n");
  bool missing = false;
  for (const char16_t* name : kRequiredFiles) {
    log += QString::fromStdU16String(name) + QStringLiteral("...");
    const std::u16string path = entry.Folder() + name;
    // The folder ends in a backslash, so the name is appended directly. A failed attribute query
    // counts as a missing file, whatever the reason for the failure.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      missing = true;
      log += entry.Tr("NOT present\n");
    } else {
      log += entry.Tr("Present\n");
    }
  }
  // This text has no line feed, so that the verdict added next ends the same log line.
  log += entry.Tr("Completed checking to see if required files are present...");
  log += entry.Tr(missing ? "FAILED\n\n" : "PASSED\n\n");
  return missing;
}

// Missing files cannot be brought back from here, and the table marks the entry as not fixable.
// The routine still exists so that Fix can call its pointer without a null test, and it reports
// failure without a log line.
bool FixFiles(CGenericEntry&, QString&, bool& restart) {
  restart = false;
  return false;
}

// ---- 3: the support driver's service
bool CheckDriver(CGenericEntry& entry, QString& log) {
  // Returns true for a problem, as the other check routines do. A service manager that cannot be
  // opened counts as a problem too, because the driver's state is then unknown. The service's
  // registration is tested here, not whether the driver is loaded.
  log += entry.Tr("Checking TrevFS.sys driver...\n");
  switch (ServiceTest(kDriverService)) {
    case EService::kNoManager:
      log += entry.Tr("Can not open the Service Control Manager. Test FAILED\n\n");
      return true;
    case EService::kFound:
      log += entry.Tr("Test PASSED\n\n");
      return false;
    case EService::kMissing:
      break;
  }
  log += entry.Tr("The TrevFS.sys driver does not exist in the Service Control Manager. Test FAILED\n\n");
  return true;
}

// Full access to the service manager needs the administrator's rights, which is why this entry's
// row sets the elevation flag. A service that already exists makes the creation fail, so the
// repair suits the case where CheckDriver found none.
bool FixDriver(CGenericEntry& entry, QString& log, bool& restart) {
  restart = false;
  log += entry.Tr("Installing TrevFS.sys driver...\n");
  CScmHandle manager;
  if (manager.Open(SC_MANAGER_ALL_ACCESS) != 0) {
    log += entry.Tr("Can not open the Service Control Manager. Installation FAILED\n\n");
    return false;
  }
  if (CreateDriverService(manager, kDriverService, kDriverService, kDriverImagePath, kDriverServiceGroup) != 0) {
    log += entry.Tr("Can not create driver using the Service Control Manager. Installation FAILED\n\n");
    return false;
  }
  log += entry.Tr("Installation SUCCEEDED\n\n");
  // The service is created but not started here. It is registered for automatic start, so the
  // driver comes into use with the next start of Windows.
  restart = true;
  return true;
}

// ---- 4: Nq2Utils
bool CheckUtils(CGenericEntry& entry, QString& log) {
  log += entry.Tr("Checking NQ2Utils COM dll...\n");
  if (ComClassWorks(CLSID_NQ2AbstractData, IID_INQ2AbstractData, CLSCTX_INPROC_SERVER)) {
    log += entry.Tr("Test PASSED\n\n");
    return false;
  }
  log += entry.Tr("Test FAILED\n\n");
  return true;
}

bool FixUtils(CGenericEntry& entry, QString& log, bool& restart) {
  restart = false;
  log += entry.Tr("Registering NQ2Utils COM dll...\n");
  return RegisterLibrary(entry, log, restart, u"NQ2Utils.dll");
}

// ---- 5 and 6: the agent's and the engine's services
bool CheckServer(CGenericEntry& entry, QString& log, REFCLSID clsid, REFIID iid, const char16_t* service,
                 std::string_view missing) {
  // The COM test comes first and ends the check when it fails, so the service is then not looked
  // up and `missing` is not logged. An entry passes only with both a working class and a
  // registered service.
  if (!ComClassWorks(clsid, iid, CLSCTX_LOCAL_SERVER)) {
    log += entry.Tr("Can not create COM interface. Test FAILED\n\n");
    return true;
  }
  switch (ServiceTest(service)) {
    case EService::kNoManager:
      log += entry.Tr("Can not open the Service Control Manager. Test FAILED\n\n");
      return true;
    case EService::kFound:
      log += entry.Tr("Test PASSED\n\n");
      return false;
    case EService::kMissing:
      break;
  }
  log += entry.Tr(missing);
  return true;
}

bool CheckAgent(CGenericEntry& entry, QString& log) {
  log += entry.Tr("Checking NQ2Agent Service...\n");
  return CheckServer(entry, log, CLSID_NQ2Agent, IID_INQ2AgentOp, u"Nq2Agent",
                     "Service Nq2Agent does not exist. Test FAILED\n\n");
}

// The agent's program registers itself when run with the service switch. Registered then calls
// CheckAgent again, so success means that the class can be created and the service is found.
bool FixAgent(CGenericEntry& entry, QString& log, bool& restart) {
  restart = false;
  log += entry.Tr("Registering NQ2Agen.exe as Service...\n");
  return Registered(entry, log, restart, entry.Folder() + u"NQ2Agent.exe", u"/Service");
}

bool CheckEngine(CGenericEntry& entry, QString& log) {
  log += entry.Tr("Checking NQ2Engine service...\n");
  return CheckServer(entry, log, CLSID_DriveManager, IID_IDriveManager, u"NQ2Engine",
                     "Service NQ2Engine does not exist. Test FAILED\n\n");
}

bool FixEngine(CGenericEntry& entry, QString& log, bool& restart) {
  restart = false;
  log += entry.Tr("Registering NQ2Engine.exe as service...\n");
  return Registered(entry, log, restart, entry.Folder() + u"Nq2Engine.exe", u" /Service");
}

// ---- 7: Nq2State
bool CheckState(CGenericEntry& entry, QString& log) {
  log += entry.Tr("Checking NQ2State COM server...\n");
  // The library serves two classes and both must work. If the first fails, the second is not
  // tried, and either failure gives the same log line.
  if (!ComClassWorks(CLSID_Nq2WebBrowserCleaner, IID_INq2WebBrowserCleaner, CLSCTX_INPROC_SERVER) ||
      !ComClassWorks(CLSID_Nq2MD5Browser, IID_INq2MD5Browser, CLSCTX_INPROC_SERVER)) {
    log += entry.Tr("Can not create COM interface. Test FAILED\n\n");
    return true;
  }
  log += entry.Tr("Test PASSED\n\n");
  return false;
}

bool FixState(CGenericEntry& entry, QString& log, bool& restart) {
  restart = false;
  log += entry.Tr("Registering NQ2State COM server...\n");
  return RegisterLibrary(entry, log, restart, u"NQ2State.dll");
}

// ---- 8: Nq2Cleaner
bool CheckCleaner(CGenericEntry& entry, QString& log) {
  log += entry.Tr("Checking NQ2Cleaner COM server...\n");
  if (!ComClassWorks(CLSID_Nq2Cleaner, IID_INQ2RegCleaner, CLSCTX_INPROC_SERVER)) {
    log += entry.Tr("Can not create COM interface. Test FAILED\n\n");
    return true;
  }
  log += entry.Tr("Test PASSED\n\n");
  return false;
}

bool FixCleaner(CGenericEntry& entry, QString& log, bool& restart) {
  restart = false;
  log += entry.Tr("Registering NQ2Cleaner COM dll...\n");
  return RegisterLibrary(entry, log, restart, u"NQ2Cleaner.dll");
}

// One row per generic entry. The texts are the English originals, translated when MakeGenericEntry
// builds the entry. `elevation` marks a repair that goes to the worker even when the process
// already has the administrator's rights.
struct GenericEntryRow {
  SupportEntryId id;
  const char* name;
  const char* description;
  bool can_fix;
  CGenericEntry::CheckRoutine check;
  CGenericEntry::FixRoutine fix;
  bool elevation;
};

// clang-format off
constexpr GenericEntryRow kGenericEntries[] = {
    {2, "Presence of all binaries and files",
     "Calvorix PC Optimizer required binaries missing.  Calvorix may not run correctly.  Please repair or re-install Calvorix PC Optimizer.",
     false, CheckFiles, FixFiles, false},
    {3, "TrevFS driver registration",
     "TrevFS not registered correctly.  Calvorix PC Optimizer may not run correctly.  Please repair or re-install Calvorix PC Optimizer.",
     true, CheckDriver, FixDriver, true},
    {4, "NQ2Utils COM DLL registration",
     "NQ2Utils not registered correctly.  Calvorix PC Optimizer may not run correctly.  Please repair or re-install Calvorix PC Optimizer.",
     true, CheckUtils, FixUtils, false},
    {5, "NQ2Agent service registration",
     "NQ2Agent not registered correctly.  Calvorix PC Optimizer scheduled tasks may not run correctly.  Please repair or re-install Calvorix PC Optimizer.",
     true, CheckAgent, FixAgent, false},
    {6, "NQ2Engine service registration",
     "NQ2Engine not registered correctly.  Calvorix PC Optimizer may not run correctly.  Please repair or re-install Calvorix PC Optimizer.",
     true, CheckEngine, FixEngine, false},
    {7, "NQ2State COM server registration",
     "NQ2State not registered correctly.  Calvorix Erase All Traces and Reclaim Disk Space may not run correctly.  Please repair or re-install Calvorix PC Optimizer.",
     true, CheckState, FixState, false},
    {8, "NQ2Cleaner COM server registration",
     "NQ2Cleaner not registered correctly.  Calvorix Registry Cleaner may not run correctly.  Please repair or re-install Calvorix PC Optimizer.",
     true, CheckCleaner, FixCleaner, false},
};
// clang-format on

}  // namespace

// SEE_MASK_NOCLOSEPROCESS makes the shell hand back the process handle, which the caller must
// close. SEE_MASK_FLAG_NO_UI suppresses the shell's error boxes, so a missing program shows up as
// a null handle. The structure keeps pointers into the three strings, which live until the call
// returns.
HANDLE StartHidden(const std::u16string& program, const std::u16string& parameters, const std::u16string& folder) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_UNICODE;
  info.lpVerb = u"open";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = 0;
  return ShellExecuteExW(&info) ? info.hProcess : nullptr;
}

// The engine is kept by reference because Folder() asks it for the installation folder on each
// use, so it must outlive the entry.
CSupportEngine::CGenericEntry::CGenericEntry(const CSupportEngine& engine, QString name, QString description,
                                             bool can_fix, CheckRoutine check, FixRoutine fix, bool elevation)
    : m_engine(engine),
      m_name(std::move(name)),
      m_description(std::move(description)),
      m_canFix(can_fix),
      m_check(check),
      m_fix(fix),
      m_elevation(elevation) {}

// Below version 6, or when the version cannot be read, the repair stays in the calling process.
// From 6 on, the driver entry answers true for everybody. Entry 8 answers true only without the
// administrator's rights, and entry 2 answers false because it cannot be repaired.
bool CSupportEngine::CGenericEntry::NeedsElevation() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) return false;
  if (version.dwMajorVersion < 6) return false;
  // Every repair registers a server or a service, which writes the
  // machine's registry: without the administrator's rights it goes to the
  // worker too, as the driver's always does.
  return m_elevation || (m_canFix && !ProcessHoldsAdministratorRights());
}

// Allocates a new entry on each call and keeps no pointer to it, so its lifetime is the caller's
// concern. An identifier without a row, such as 1 or 9, gives null.
CSupportEngine::CGenericEntry* MakeGenericEntry(const CSupportEngine& engine, SupportEntryId id) {
  for (const GenericEntryRow& row : kGenericEntries) {
    if (row.id != id) continue;
    return new CSupportEngine::CGenericEntry(engine, QString::fromStdU16String(engine.Translate(row.name)),
                                             QString::fromStdU16String(engine.Translate(row.description)), row.can_fix,
                                             row.check, row.fix, row.elevation);
  }
  return nullptr;
}

CScmHandle::~CScmHandle() {
  if (m_manager) CloseServiceHandle(m_manager);
}

// May be called again on the same object: the earlier handle is closed first. After a failure the
// member is null, so the destructor has nothing to close and OpenService returns null.
DWORD CScmHandle::Open(DWORD access) {
  if (m_manager) CloseServiceHandle(m_manager);
  m_manager = OpenSCManagerW(nullptr, nullptr, access);
  return m_manager ? 0 : GetLastError();
}

// The returned handle belongs to the caller, who gives it back through CloseService. It is not
// closed with the manager.
SC_HANDLE CScmHandle::OpenService(const std::u16string& name, DWORD access) {
  return m_manager ? OpenServiceW(m_manager, name.c_str(), access) : nullptr;
}

void CScmHandle::CloseService(SC_HANDLE service) {
  if (service) CloseServiceHandle(service);
}

DWORD CreateDriverService(CScmHandle& manager, const std::u16string& name, const std::u16string& display_name,
                          const std::u16string& image_path, const std::u16string& group) {
  // Everything in the one call, so that no half-made service is left.
  SC_HANDLE service = CreateServiceW(manager.Get(), name.c_str(), display_name.c_str(), SERVICE_START | SERVICE_STOP,
                                     SERVICE_FILE_SYSTEM_DRIVER, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     image_path.c_str(), group.c_str(), nullptr, nullptr, nullptr, nullptr);
  if (!service) return GetLastError();
  // Closing the handle leaves the service registered; it gives up just this process's access to
  // it.
  manager.CloseService(service);
  return 0;
}
