// The main program's test machine (see GuiTestMachine.h).
#include "gui/testsupport/GuiTestMachine.h"

#include <cctype>
#include <chrono>
#include <thread>

#include "tests/support/include/ProgramMachine.h"
#include "tests/support/include/ServiceControl.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

const std::string kPrograms = GUI_TEST_PROGRAMS_DIR;
// The libraries whose objects the agent hosts (its log, the tools).
const char* const kHostedLibraries[] = {"Nq2Utils.dll", "Nq2State.dll", "Nq2Cleaner.dll"};
const char16_t* const kServices[] = {u"Nq2Engine", u"Nq2Agent"};

std::string Program(const char* file) { return kPrograms + "/" + file; }

}  // namespace

std::string CGuiTestMachine::Start() {
  try {
    m_prefix.emplace(m_name);
  } catch (const std::exception& error) {
    return std::string("the prefix: ") + error.what();
  }
  if (win::registry::InitializeMachine() != 0 || win::fs::InitializeDrives() != 0)
    return "the machine's registry and drives";
  // A loaded machine may take long to start a service.
  if (win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control", u"ServicesPipeTimeout",
                              120000) != 0)
    return "the service manager's start time";
  if (std::string failed = PrepareProgramMachine(m_prefix->path(), kPrograms, GUI_TEST_DRIVER, &m_database);
      !failed.empty())
    return failed;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return "COM for this thread";
  m_com = true;

  for (const char* library : kHostedLibraries)
    if (RegisterProgramLibrary(kPrograms, library, true) != S_OK) return std::string("registering ") + library;
  if (RunProgram(Program("Nq2AutoUpd.exe"), {"/RegServer"}) != 0) return "registering the update server";
  if (RunProgram(Program("Nq2Engine.exe"), {"/Service"}) != 0) return "installing the engine's service";
  if (RunProgram(Program("Nq2Agent.exe"), {"/Service"}) != 0) return "installing the agent's service";
  for (const char16_t* service : kServices)
    if (!ControlTestService(service, true)) return "starting the service " + win::ToUtf8(service);

  const std::filesystem::path image = m_prefix->path() / "images" / "g.img";
  std::filesystem::create_directories(image.parent_path());
  if (RunProgram("/usr/sbin/mkfs.fat", {"-C", "-F", "16", "-s", "8", image.string(), "16384"}) != 0)
    return "the FAT image (mkfs.fat)";
  if (win::fs::AttachDrive(kImageDrive, image) != 0) return "the image as drive G:";
  return {};
}

std::string CGuiTestMachine::AttachFat32Image(char letter) {
  const std::filesystem::path image =
      m_prefix->path() / "images" / (std::string(1, static_cast<char>(std::tolower(letter))) + ".img");
  if (RunProgram("/usr/sbin/mkfs.fat", {"-C", "-F", "32", "-s", "1", image.string(), "65536"}) != 0)
    return "the FAT32 image (mkfs.fat)";
  if (win::fs::AttachDrive(letter, image) != 0) return std::string("the FAT32 image as drive ") + letter + ":";
  return {};
}

CGuiTestMachine::~CGuiTestMachine() {
  if (!m_prefix) return;
  for (const char16_t* service : {u"Nq2Agent", u"Nq2Engine"})
    if (TestServiceState(service) == SERVICE_RUNNING) ControlTestService(service, false);
  RunProgram(Program("Nq2Agent.exe"), {"/UnregServer"});
  RunProgram(Program("Nq2Engine.exe"), {"/UnregServer"});
  RunProgram(Program("Nq2AutoUpd.exe"), {"/UnregServer"});
  for (const char* library : kHostedLibraries) RegisterProgramLibrary(kPrograms, library, false);
  if (m_com) CoUninitialize();
  // The prefix once the machine's other processes (a server started on
  // demand, ending after its idle time) have let go of it.
  for (int waited = 0; waited < 100; ++waited) {
    DWORD ids[64] = {}, bytes = 0;
    if (!EnumProcesses(ids, sizeof ids, &bytes) || bytes <= sizeof(DWORD)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  m_prefix.reset();
}
