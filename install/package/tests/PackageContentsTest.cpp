// What the installer packages hold, read from their tables with msiinfo:
// every program the suite starts, loads or checks is a file of the package,
// each package names its own architecture's folder and registry view, and
// the update settings are the ones the update programs read. Then the x64
// package installed on a fresh machine: self-diagnostics finds no problem
// and the installed update settings, version and build are all there.
#include <gtest/gtest.h>

#include <QString>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "autoupdate/gui/AutoUpdGui.h"
#include "gui/core/UpdateLauncher.h"
#include "gui/support/SupportEngine.h"
#include "gui/testsupport/ScreenTest.h"
#include "install/tests/InstallMachineTest.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/LocalSite.h"
#include "tests/support/include/MachineProgram.h"
#include "tests/support/include/ServiceControl.h"
#include "tests/support/include/TestSupport.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

namespace stdfs = std::filesystem;

using Rows = std::vector<std::vector<std::string>>;

constexpr unsigned kComponent64Bit = 0x100;
constexpr unsigned kComponentNeverOverwrite = 0x80;
constexpr const char16_t* kInstallDir = u"C:\\Program Files\\Ostrel\\Calvorix\\";
constexpr const char16_t* kProductKey = u"Software\\Ostrel\\Calvorix\\2.0";
constexpr const char16_t* kUpdateKey = u"Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings";

// What the suite's programs start (the services, the per-session agent,
// the update programs, the elevation worker with its manifest), load (the
// libraries, the driver, Qt's texts) or check for (sqlite3.dll): each a file
// of both packages.
const char* const kSuiteFiles[] = {
    "Calvorix.exe",
    "Nq2-EN-Help.chm",
    "Nq2Engine.exe",
    "Nq2Agent.exe",
    "Nq2AgentS1.exe",
    "Nq2AutoUpd.exe",
    "Nq2AutoUpdGui.exe",
    "Nq2ElevationWorker.exe",
    "Nq2ElevationWorker.exe.manifest",
    "Nq2Utils.dll",
    "Nq2Db.dll",
    "Nq2State.dll",
    "Nq2Cleaner.dll",
    "Nq2Install.dll",
    "sqlite3.dll",
    "TrevFS.sys",
    "trevfs.cat",
    // Qt's texts, which the main program loads beside itself.
    "qt_de.qm",
    "qtbase_de.qm",
    "qtmultimedia_de.qm",
    "qt_fr.qm",
    "qtbase_fr.qm",
    "qtmultimedia_fr.qm",
    "qt_ja.qm",
    "qtbase_ja.qm",
    "qtmultimedia_ja.qm",
};

// The update settings the package writes; "Auto_Check", "Install_Option"
// and "Protocol" are the user's, which the installer library's
// AutoUpdateDefaultSettings writes where they are missing.
const char* const kPackageUpdateSettings[] = {
    "Software_Name", "Version_Info_Path", "Version_Registry_Name", "Proxy_Server",        "Ftp_Server", "Http_Url",
    "User_Name",     "Password",          "Update_Root_Dir",       "Version_Ini_Filename"};
const char* const kUserUpdateSettings[] = {"Proxy_Server", "User_Name", "Password"};
const char16_t* const kAllUpdateSettings[] = {u"Software_Name", u"Version_Info_Path", u"Version_Registry_Name",
                                              u"Auto_Check",    u"Install_Option",    u"Proxy_Server",
                                              u"Ftp_Server",    u"Http_Url",          u"User_Name",
                                              u"Password",      u"Update_Root_Dir",   u"Version_Ini_Filename",
                                              u"Protocol"};

std::string PackagePath(const std::string& arch) {
  return BuildProgramsDir() + "/" + arch + "/Calvorix_" + arch + ".msi";
}

// A table's rows as msiinfo exports them (the three header lines left out).
Rows Table(const std::string& package, const std::string& table) {
  Rows rows;
  FILE* pipe = ::popen(("msiinfo export '" + package + "' " + table).c_str(), "r");
  if (!pipe) return rows;
  std::string text;
  char buffer[4096];
  for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, read);
  ::pclose(pipe);
  std::size_t line_number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (++line_number <= 3) continue;
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
      const std::size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    rows.push_back(std::move(fields));
  }
  return rows;
}

// What a shell command prints, its last line break left out.
std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, read);
  ::pclose(pipe);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The long name of a "short|long" file or folder name.
std::string LongName(const std::string& names) {
  const std::size_t bar = names.find('|');
  return bar == std::string::npos ? names : names.substr(bar + 1);
}

class PackageTablesTest : public ::testing::TestWithParam<std::string> {};

TEST_P(PackageTablesTest, HoldsEverythingTheSuiteStartsInItsOwnArchitecturesFolderAndView) {
  const std::string arch = GetParam();
  const std::string package = PackagePath(arch);
  ASSERT_TRUE(stdfs::exists(package)) << package;

  std::set<std::string> files;
  for (const auto& row : Table(package, "File")) files.insert(LongName(row.at(2)));
  for (const char* file : kSuiteFiles) EXPECT_TRUE(files.count(file)) << arch << ": " << file;

  // The installation folder lies in the architecture's program folder.
  std::map<std::string, std::string> parents;
  for (const auto& row : Table(package, "Directory")) parents[row.at(0)] = row.at(1);
  std::string folder = "INSTALLDIR";
  while (parents.count(folder) && parents[folder] != "TARGETDIR" && !parents[folder].empty()) folder = parents[folder];
  EXPECT_EQ(folder, arch == "x64" ? "ProgramFiles64Folder" : "ProgramFilesFolder");

  // Every component of the x64 package, none of the x86 one, is 64-bit;
  // the user's update settings and the local database with its history
  // are never overwritten.
  const Rows components = Table(package, "Component");
  ASSERT_FALSE(components.empty());
  for (const auto& row : components) {
    const unsigned attributes = static_cast<unsigned>(std::stoul(row.at(3)));
    EXPECT_EQ((attributes & kComponent64Bit) != 0, arch == "x64") << arch << ": " << row.at(0);
    const bool users = row.at(0) == "UpdateProxyServer" || row.at(0) == "UpdateUserName" ||
                       row.at(0) == "UpdatePassword" || row.at(0) == "LocalDatabase";
    EXPECT_EQ((attributes & kComponentNeverOverwrite) != 0, users) << arch << ": " << row.at(0);
  }

  std::set<std::string> update_values, product_values;
  for (const auto& row : Table(package, "Registry")) {
    if (row.at(2) == "Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings") update_values.insert(row.at(3));
    if (row.at(2) == "Software\\Ostrel\\Calvorix\\2.0") product_values.insert(row.at(3));
  }
  EXPECT_EQ(update_values, std::set<std::string>(std::begin(kPackageUpdateSettings), std::end(kPackageUpdateSettings)));
  for (const char* name : {"InstallDir", "Build", "Version"}) EXPECT_TRUE(product_values.count(name)) << name;
  for (const char* name : kUserUpdateSettings) EXPECT_TRUE(update_values.count(name)) << name;

  // The installer's window tells each of the suite's own actions in words.
  std::map<std::string, std::string> texts;
  for (const auto& row : Table(package, "ActionText")) texts[row.at(0)] = row.at(1);
  for (const auto& row : Table(package, "CustomAction"))
    EXPECT_FALSE(texts[row.at(0)].empty()) << arch << ": " << row.at(0);
  EXPECT_EQ(texts["StopProcesses"], "Closing the running programs of Calvorix");
  EXPECT_EQ(texts["StartNq2Agent"], "Starting the Calvorix agent service");
}

INSTANTIATE_TEST_SUITE_P(BothArchitectures, PackageTablesTest, ::testing::Values("x64", "x86"));

class InstalledPackageTest : public InstallMachineTest {
 protected:
  InstalledPackageTest() : InstallMachineTest("installed-package") {}
  void TearDown() override {
    if (m_installed) Msiexec(u"/x \"T:\\x64\\Calvorix_x64.msi\"");
    InstallMachineTest::TearDown();
  }

  // Installs the suite and names in its settings a loopback HTTP site that
  // offers the installed version in the version file the update program
  // asks for (named by the engine's digest on its command line, which is
  // the one the main program's Check now gives it).
  void InstallWithUpdateSite() {
    ASSERT_EQ(Msiexec(u"/i \"T:\\x64\\Calvorix_x64.msi\""), 0u);
    m_installed = true;
    m_launch = UpdateProgramLaunch();
    ASSERT_EQ(m_launch.program, std::u16string(kInstallDir) + u"Nq2AutoUpdGui.exe");
    const std::u16string quoted = u"\"" + m_launch.program + u"\" ";
    ASSERT_EQ(m_launch.commandLine.rfind(quoted, 0), 0u) << win::ToUtf8(m_launch.commandLine);
    m_arguments = m_launch.commandLine.substr(quoted.size());
    const std::size_t digest_at = m_arguments.rfind(u"/s:");
    ASSERT_NE(digest_at, std::u16string::npos) << "the engine's digest names the version file";
    const stdfs::path site_root = m_prefix.root() / "site";
    m_versionFile = site_root / "upd" / ("update." + win::ToUtf8(m_arguments.substr(digest_at + 3)) + ".ini");
    stdfs::create_directories(m_versionFile.parent_path());
    OfferInstalledVersion();
    m_site = std::make_unique<LocalHttpSite>(site_root);
    ASSERT_TRUE(m_site->ready());
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kUpdateKey, u"Http_Url",
                                       win::FromUtf8("http://127.0.0.1:" + std::to_string(m_site->port()) + "/upd")),
              0);
  }
  void OfferInstalledVersion() {
    std::ofstream(m_versionFile, std::ios::binary)
        << "Version=" << CALVORIX_BUILD_NUMBER << "\r\nDescription=Calvorix 2.0\r\nUpdateFileNameIntel=pkg.exe\r\n";
  }

  bool m_installed = false;
  UpdateLaunch m_launch;
  std::u16string m_arguments;  // the update program's, after its name
  stdfs::path m_versionFile;
  std::unique_ptr<LocalHttpSite> m_site;
};

TEST_F(InstalledPackageTest, AFreshInstallationPassesSelfDiagnosticsAndHoldsTheUpdateSettings) {
  // A proxy the user set for an earlier installation stays the user's.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kUpdateKey, u"Proxy_Server", u"proxy.example:8080"), 0);
  ASSERT_EQ(Msiexec(u"/i \"T:\\x64\\Calvorix_x64.msi\""), 0u);
  m_installed = true;

  // Every check of self-diagnostics, run from the installation's folder as
  // the main program runs them, finds nothing.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    CSupportEngine engine(kInstallDir);
    QString log;
    int problems = 0;
    for (CSupportEngine::CEntry* entry : engine.GetEntries())
      if (entry->Check(log)) ++problems;
    EXPECT_EQ(problems, 0) << log.toStdString();
    EXPECT_TRUE(log.contains("Completed checking to see if required files are present...PASSED")) << log.toStdString();
  }
  CoUninitialize();

  // The update settings, each as the update programs read it: a string.
  for (const char16_t* name : kAllUpdateSettings) {
    std::u16string value;
    EXPECT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, kUpdateKey, name, &value), 0) << win::ToUtf8(name);
  }
  std::u16string value;
  EXPECT_NE(win::registry::GetString(HKEY_LOCAL_MACHINE, kUpdateKey, u"Url", &value), 0) << "no setting of that name";
  ASSERT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, kUpdateKey, u"Version_Info_Path", &value), 0);
  EXPECT_EQ(value, kProductKey);
  std::u16string version_name;
  ASSERT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, kUpdateKey, u"Version_Registry_Name", &version_name), 0);
  DWORD version = 0, build = 0;
  EXPECT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, value, version_name, &version), 0);
  EXPECT_EQ(version, static_cast<DWORD>(CALVORIX_BUILD_NUMBER));
  EXPECT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, u"Build", &build), 0);
  EXPECT_EQ(build, static_cast<DWORD>(CALVORIX_BUILD_NUMBER));
  // The x64 package's settings lie in the registry's 64-bit view, where
  // the suite's 64-bit programs read them; nothing in the 32-bit one.
  for (const auto& [view, there] : {std::pair{KEY_WOW64_64KEY, true}, std::pair{KEY_WOW64_32KEY, false}}) {
    win::UniqueKey key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpdateKey, 0, KEY_READ | view, key.Put()) == 0, there) << view;
  }
  for (const auto& [name, expected] :
       std::vector<std::pair<const char16_t*, const char16_t*>>{{u"Protocol", u"http"},
                                                                {u"Auto_Check", u"Yes"},
                                                                {u"Install_Option", u"Notify"},
                                                                {u"Version_Ini_Filename", u"update.ini"},
                                                                {u"Proxy_Server", u"proxy.example:8080"},
                                                                {u"User_Name", u""}}) {
    ASSERT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, kUpdateKey, name, &value), 0);
    EXPECT_EQ(value, expected) << win::ToUtf8(name);
  }
}

// The update program's box on the display: its window that stands over
// another one.
std::string UpdateBox() {
  return Output(
      "until for w in $(xdotool search --onlyvisible --name 'Ostrel Software Auto Update'); do "
      "xprop -id $w WM_TRANSIENT_FOR | grep -q 'window id' && echo $w && break; done | grep .; do sleep 0.1; done");
}

// A picture of the whole display, in the screenshots' folder.
stdfs::path ScreenPicture(const std::string& name) {
  const char* folder = std::getenv("CALVORIX_SCREENSHOT_DIR");
  const stdfs::path picture =
      (folder && *folder ? stdfs::path(folder) : stdfs::temp_directory_path() / "calvorix-screenshots") / "install" /
      (name + ".png");
  stdfs::create_directories(picture.parent_path());
  Output("import -window root '" + picture.string() + "'");
  return picture;
}

// A program of the machine started as a user starts it; its process.
win::UniqueHandle StartMachineProgram(const std::u16string& program, const std::u16string& arguments) {
  std::u16string line = u"\"" + program + u"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return {};
  CloseHandle(started.hThread);
  return win::UniqueHandle(started.hProcess);
}

DWORD WaitForExitCode(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 1000;
  GetExitCodeProcess(process, &code);
  return code;
}

// A user's desktop: an X server, the session's bus and its accessibility
// bus, so that the test finds the controls to click as a screen reader
// finds them. Programs started meanwhile show their windows there.
class CUserDesktop {
 public:
  ~CUserDesktop() {
    for (pid_t pid : m_started) ::kill(pid, SIGTERM);
    if (m_launcher > 0) ::waitpid(m_launcher, nullptr, 0);
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "PAGE_APP"})
      ::unsetenv(name);
    if (m_hostRuntime)
      ::setenv("XDG_RUNTIME_DIR", m_hostRuntime->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }

  bool Start(const stdfs::path& folder, std::string* error) {
    if (!m_screen.Start(error)) return false;
    ::setenv("DISPLAY", m_screen.Display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    if (const char* host_runtime = std::getenv("XDG_RUNTIME_DIR")) m_hostRuntime = host_runtime;
    const stdfs::path runtime = folder / "runtime";
    stdfs::create_directories(runtime);
    stdfs::permissions(runtime, stdfs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The bus forks away, telling its address and process in two files.
    const stdfs::path address_file = folder / "bus-address", pid_file = folder / "bus-pid";
    Output("dbus-daemon --session --fork --print-address=3 --print-pid=4 3>'" + address_file.string() + "' 4>'" +
           pid_file.string() + "' </dev/null >/dev/null 2>&1");
    std::ifstream address_in(address_file), pid_in(pid_file);
    std::string address;
    pid_t pid = 0;
    if (!std::getline(address_in, address) || !(pid_in >> pid) || pid <= 0) {
      *error = "the session bus did not start";
      return false;
    }
    m_started.push_back(pid);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    char launcher_path[] = "/usr/libexec/at-spi-bus-launcher";
    char immediately[] = "--launch-immediately";
    char* argv[] = {launcher_path, immediately, nullptr};
    if (::posix_spawn(&m_launcher, launcher_path, nullptr, nullptr, argv, environ) != 0) {
      *error = "the accessibility bus did not start";
      return false;
    }
    m_started.push_back(m_launcher);
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    return true;
  }

  // Clicks the control of `program` (its application's name) that a screen
  // reader names `name` in `role`, waiting until it is on the screen.
  static bool Click(const char* program, const std::string& name, const std::string& role) {
    const std::string where = Find(program, name, role);
    if (where.empty()) return false;
    Output("xdotool mousemove " + where + " click 1");
    return true;
  }
  // "X Y" of the object on the screen, or empty when it never comes.
  static std::string Find(const char* program, const std::string& name, const std::string& role) {
    ::setenv("PAGE_APP", program, 1);
    ::setenv("PAGE_WAIT", "500", 1);
    return Output("'" + SourceFile("scripts/page") + "' where '" + name + "'" +
                  (role.empty() ? "" : " '" + role + "'"));
  }

 private:
  CXvfbServer m_screen;
  std::vector<pid_t> m_started;
  pid_t m_launcher = -1;
  std::optional<std::string> m_hostRuntime;
};

// Options > Update > Check now from the installed suite: the update
// program started from the installation as the button starts it (the
// program the engine's registration names, the settings' key and the
// engine's digest on its command line) reads the version file of the site
// the installed settings name, here a loopback HTTP site.
TEST_F(InstalledPackageTest, CheckNowReachesTheUpdateSiteOfTheInstalledSettings) {
  ASSERT_NO_FATAL_FAILURE(InstallWithUpdateSite());
  // Started by a user without a desktop, the program answers by its exit
  // code alone: nothing newer, the run ends well.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(RunMachineProgram(m_launch.program, m_arguments), 0u);
  // Without the version file the same run fails, so the one above read it
  // from the site.
  stdfs::remove(m_versionFile);
  EXPECT_EQ(RunMachineProgram(m_launch.program, m_arguments), static_cast<DWORD>(kFailedRunExitCode));

  // Started from a user's desktop (a real X server), the program tells the
  // outcome in its box, which the user closes.
  OfferInstalledVersion();
  CXvfbServer screen;
  std::string error;
  ASSERT_TRUE(screen.Start(&error)) << error;
  ::setenv("DISPLAY", screen.Display().c_str(), 1);
  ::unsetenv("QT_QPA_PLATFORM");
  const win::UniqueHandle started = StartMachineProgram(m_launch.program, m_arguments);
  ASSERT_TRUE(started.Valid());
  const std::string box = UpdateBox();
  ASSERT_FALSE(box.empty());
  const stdfs::path picture = ScreenPicture("check-now-latest-version");
  EXPECT_TRUE(stdfs::exists(picture)) << picture;
  Output("xdotool windowfocus --sync " + box + " key Return");
  EXPECT_EQ(WaitForExitCode(started.Get()), 0u) << "the user was told there is nothing newer";
  ::unsetenv("DISPLAY");
}

// The same as a user does it: the installed main program on the user's
// desktop, its Options button, the Update pane and its Check now button;
// the update program it starts tells what the site answered.
TEST_F(InstalledPackageTest, CheckNowClickedInTheInstalledMainWindowTellsTheSitesAnswer) {
  ASSERT_NO_FATAL_FAILURE(InstallWithUpdateSite());
  // A user who has seen the optimiser wizard that a first start offers.
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, u"WizardOnStart", 1), 0);
  CUserDesktop desktop;
  std::string error;
  ASSERT_TRUE(desktop.Start(m_prefix.root(), &error)) << error;
  const std::u16string program = std::u16string(kInstallDir) + u"Calvorix.exe";
  const win::UniqueHandle main_program = StartMachineProgram(program, u"");
  ASSERT_TRUE(main_program.Valid());

  ASSERT_TRUE(CUserDesktop::Click("Calvorix.exe", "Options", "push button"));
  ASSERT_TRUE(CUserDesktop::Click("Calvorix.exe", "Update", ""));
  ASSERT_TRUE(CUserDesktop::Click("Calvorix.exe", "Check now", "push button"));
  const std::string box = UpdateBox();
  ASSERT_FALSE(box.empty());
  // The update program names itself by its caption, not its file name.
  EXPECT_FALSE(CUserDesktop::Find("Ostrel Software Auto Update",
                                  "You are currently running the latest version of Calvorix PC Optimizer.", "")
                   .empty())
      << "the box tells the site's answer";
  const stdfs::path picture = ScreenPicture("check-now-main-window");
  EXPECT_TRUE(stdfs::exists(picture)) << picture;
  Output("xdotool windowfocus --sync " + box + " key Return");

  // The user ends the main program as its tray menu's Exit does.
  EXPECT_EQ(RunMachineProgram(program, u"/terminate"), 0u);
  EXPECT_EQ(WaitForExitCode(main_program.Get()), 0u);
}

// Help > Help in the installed main program: the help file the package
// installs beside it opens in the machine's HTML Help window, whose first
// page a screen reader reads, and no "Help File Missing" box comes.
TEST_F(InstalledPackageTest, HelpOpensTheInstalledHelpFile) {
  ASSERT_EQ(Msiexec(u"/i \"T:\\x64\\Calvorix_x64.msi\""), 0u);
  m_installed = true;
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, u"WizardOnStart", 1), 0);
  CUserDesktop desktop;
  std::string error;
  ASSERT_TRUE(desktop.Start(m_prefix.root(), &error)) << error;
  const std::u16string program = std::u16string(kInstallDir) + u"Calvorix.exe";
  const win::UniqueHandle main_program = StartMachineProgram(program, u"");
  ASSERT_TRUE(main_program.Valid());

  // The menu's items are not among what a screen reader sees of the
  // window; the keys choose its second item, Help. The X server hands the
  // program the click and the keys in this order, so the keys reach the
  // menu the click opens.
  const std::string help_button = CUserDesktop::Find("Calvorix.exe", "Help", "push button");
  ASSERT_FALSE(help_button.empty());
  Output("xdotool mousemove " + help_button + " click 1 key Down Down Return");
  // The help window's page, named by its title, read as a reader reads it
  // (a "Help File Missing" box would come instead).
  const std::string page = Output("'" + SourceFile("scripts/page") + "' read 'Calvorix Help'");
  const stdfs::path picture = ScreenPicture("help-opened");
  EXPECT_TRUE(stdfs::exists(picture)) << picture;
  EXPECT_NE(page.find("Calvorix keeps your computer fast and tidy."), std::string::npos) << page;

  EXPECT_EQ(RunMachineProgram(program, u"/terminate"), 0u);
  EXPECT_EQ(WaitForExitCode(main_program.Get()), 0u);
}

}  // namespace
