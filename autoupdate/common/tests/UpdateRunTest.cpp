// One update run against real local sites (http.server, pyftpdlib,
// tinyproxy): the version file, the offer, the download in blocks, the
// digest check, the listed processes and the package's start.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "autoupdate/common/UpdateRun.h"
#include "autoupdate/common/tests/UpdateSiteFiles.h"
#include "tests/support/include/LocalSite.h"
#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/uniquehandle.h"
#include "win/wincrypt.h"

namespace fs = std::filesystem;

namespace {

// The text given to each run for a failure in getting a usable version file. The tests expect it
// back behind "failure:" for a 404, a refused version file and an untrusted certificate.
constexpr char kUnable[] =
    "Unable to connect to the update site.  Make sure you have an Internet connection and your "
    "firewall/security software is not preventing AutoUpdGui.exe from communicating with the update server.";
// The version the runs compare with. Version files that say 101 therefore count as newer, and
// those that repeat this value count as already installed.
constexpr DWORD kInstalled = 100;

// Records what the run shows and answers as told.
class CRecordingFrontEnd : public IUpdateFrontEnd {
 public:
  void Begin(const std::u16string& name) override { events.push_back("begin:" + win::ToUtf8(name)); }
  // Status texts and percentages go into lists of their own, because their number depends on the
  // package's size. That keeps events short enough to be compared whole, in order.
  void Status(const std::u16string& text) override { statuses.push_back(win::ToUtf8(text)); }
  void Failure(const std::u16string& text) override { events.push_back("failure:" + win::ToUtf8(text)); }
  void NothingNew(const std::u16string& text) override { events.push_back("latest:" + win::ToUtf8(text)); }
  bool Offer(const std::u16string& text) override {
    events.push_back("offer:" + win::ToUtf8(text));
    // The answer is fixed before the run starts: false ends the run as kDeclined, true lets it go
    // on to the download.
    return install;
  }
  void TransferOpened() override { events.push_back("opened"); }
  void Progress(int percent) override { progress.push_back(percent); }
  bool CancelRequested() override { return cancel; }
  void TransferDone() override { events.push_back("done"); }
  void Pump() override {}

  bool install = true;
  bool cancel = false;
  std::vector<std::string> events;
  std::vector<std::string> statuses;
  std::vector<int> progress;
};

// The trace sink is a plain function without a context pointer, so the lines it collects have to
// live outside the fixture.
std::vector<std::string> g_traces;
void RecordTrace(const std::string& text) { g_traces.push_back(text); }

// GoogleTest builds a new fixture for each test, so each one starts with its own prefix, site
// folder and settings. The run's trace sink and the environment variable belong to the process and
// outlive a fixture.
class UpdateRunTest : public ::testing::Test {
 protected:
  UpdateRunTest() : m_prefix("autoupd-run") {
    // Drive C has to be mapped before the temporary folder is looked up and translated to a host
    // path further down.
    m_prefix.MapDriveC();
    // The host's root as Z:, so that programs of the build have machine
    // paths to compare.
    fs::create_directory_symlink("/", m_prefix.path() / "dosdevices" / "z:");
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, temp);
    m_temp = temp;
    // GetTempPathA only reports a path and does not promise that the folder exists, so it is
    // created here.
    fs::create_directories(HostPathOf(m_temp));
    m_record = m_prefix.root() / "record.txt";
    // The started package inherits this variable. The last argument makes it replace the value
    // left by an earlier test in the same process, which would name that test's record.
    setenv("AUTOUPD_TEST_RECORD", m_record.c_str(), 1);
    m_site = m_prefix.root() / "site";
    fs::create_directories(m_site / "upd");
    // m_testPackage is already set here, since the default member initializers run before the
    // constructor's body.
    m_package = ReadFileBytes(m_testPackage);
    std::ofstream(m_site / "upd" / "pkg.exe", std::ios::binary) << m_package;
    // The digest is taken from the same bytes the site serves, so a silent run may start the
    // package without asking. Although the line begins with "#", the run does read it.
    WriteVersionFile("update.ini", 101, "#UpdateFileSha256=" + Sha256Hex(m_package) + "\r\n");

    EXPECT_TRUE(WriteInstalledVersion(kInstalled));
    m_settings.SetSoftwareName("Calvorix");
    m_settings.SetVersionInfoPath("Software\\Ostrel\\Calvorix\\2.0");
    m_settings.SetVersionRegistryName("Version");
    m_settings.SetVersionIniFilename("update.ini");
    m_settings.SetUserName("updater");
    m_settings.SetPassword("topsecret");
    // An ftp run changes to this folder after its login. Over http the folder is part of the
    // address instead, which is why UseHttp adds "/upd".
    m_settings.SetUpdateRootDir("upd");
  }
  ~UpdateRunTest() override {
    // The sink is static, so it would keep recording into later tests if it were not taken out
    // here.
    CUpdateRun::SetTraceSink(nullptr);
    g_traces.clear();
  }

  void WriteVersionFile(const std::string& name, int version, const std::string& extra,
                        const std::string& file = "pkg.exe") {
    // The extra lines come last, so a test can repeat a key that was already written, as
    // nodesc.ini does with an empty Description. The stream is a temporary and closes at the end
    // of the statement, so the file is complete before a run reads it.
    std::ofstream(m_site / "upd" / name, std::ios::binary)
        << "# the update site's version file\r\nVersion=" << version << "\r\nDescription=Calvorix 2.1\r\n"
        << "UpdateFileNameIntel=" << file << "\r\n"
        << extra;
  }
  void UseHttp(const LocalServerProcess& site, const std::string& path = "/upd") {
    // This sets only the protocol and the address. The run object needs its own SetUseHttp(true)
    // as well.
    m_settings.SetProtocol("http");
    m_settings.SetHttpUrl("http://127.0.0.1:" + std::to_string(site.port()) + path);
  }
  EUpdateOutcome Run(CUpdateRun& run, std::vector<DWORD> ids = {}) {
    // The array starts out all zero, so the ids copied into it are followed by the 0 that ends the
    // list, as long as there are fewer than kMaxProcessIds. Without ids the first entry is 0 and
    // no program is listed.
    DWORD list[CUpdateRun::kMaxProcessIds] = {};
    for (size_t i = 0; i < ids.size() && i < CUpdateRun::kMaxProcessIds; ++i) list[i] = ids[i];
    return run.Run(m_settings, kInstalled, list);
  }
  // The started package's one line of arguments, once it has written it.
  std::string PackageRecord() {
    // Run returns once the package is started, not once it has finished, so its record has to be
    // waited for. The limit turns a package that never starts into a failed comparison instead of
    // a hang.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      const std::string text = ReadFileBytes(m_record);
      // The package writes its newline last, so a text without one is still being written. A
      // package started without arguments leaves just "\n", which counts as complete.
      if (!text.empty() && text.back() == '\n') return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "<not started>";
  }
  fs::path HostPathOf(const std::string& windows) {
    fs::path host;
    // This has to be EXPECT and not ASSERT, because ASSERT returns without a value and so works
    // only in void functions. The same goes for StartWaiter.
    EXPECT_EQ(win::fs::HostPathOf(win::FromUtf8(windows), &host), 0u) << windows;
    return host;
  }
  // A program started through the platform that waits to be ended.
  DWORD StartWaiter(const fs::path& program, HANDLE* process) {
    // The path is quoted because no separate program name is passed, and a space in it would
    // otherwise split the command line. The string is a local variable because CreateProcessW
    // needs a buffer it may write to.
    std::u16string line = u"\"" + win::fs::MachinePathOf(program) + u"\" wait";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
    // Only the thread handle is closed here. The caller owns the process handle and must close it;
    // while it is open, the process id cannot be given to another process.
    CloseHandle(started.hThread);
    *process = started.hProcess;
    return started.dwProcessId;
  }

  // The temporary folder is empty when no package or version file stayed.
  bool TempEmpty() { return fs::is_empty(HostPathOf(m_temp)); }

  // Declared first and therefore destroyed last, after the members that are used together with its
  // folders.
  TestPrefix m_prefix;
  std::string m_temp;  // the machine's temporary folder, "...\"
  // Written only by the started package, so a test shows that nothing was started by checking that
  // this file does not exist.
  fs::path m_record;
  fs::path m_site;
  // Found beside the test program itself, so the tests do not depend on the working directory.
  const fs::path m_testPackage = fs::canonical("/proc/self/exe").parent_path() / "autoupd_test_package";
  std::string m_package;
  CAutoUpdIni m_settings;
  CRecordingFrontEnd m_frontEnd;
};

TEST_F(UpdateRunTest, SilentInstallDownloadsInBlocksEndsListedProgramsAndStartsThePackage) {
  LocalHttpSite site(m_site);
  ASSERT_TRUE(site.ready());
  UseHttp(site);
  // Two programs of the installation folder (this build's), one elsewhere;
  // the list ends at its first 0.
  const fs::path outside_copy = m_prefix.root() / "elsewhere" / "autoupd_test_package";
  fs::create_directories(outside_copy.parent_path());
  fs::copy_file(m_testPackage, outside_copy);
  HANDLE listed = nullptr, outside = nullptr, after_zero = nullptr;
  const DWORD listed_id = StartWaiter(m_testPackage, &listed);
  const DWORD outside_id = StartWaiter(outside_copy, &outside);
  // This one runs from the installation folder too, so only its place after the 0 in the list can
  // spare it.
  const DWORD after_zero_id = StartWaiter(m_testPackage, &after_zero);

  CUpdateRun run(m_frontEnd, "Nq2AutoUpdGui", kUnable);
  // A listed program is ended only if it runs from this folder. The list below is {listed,
  // outside, 0, after_zero}: the first is ended, the second runs from elsewhere, and the 0 stops
  // the reading before the fourth.
  run.SetInstallationFolder(win::fs::MachinePathOf(m_testPackage.parent_path()));
  run.SetUseHttp(true);
  run.SetSilentInstall(true);
  ASSERT_EQ(Run(run, {listed_id, outside_id, 0, after_zero_id}), EUpdateOutcome::kStarted)
      << ::testing::PrintToString(m_frontEnd.events);
  EXPECT_EQ(m_frontEnd.events, (std::vector<std::string>{"opened", "done"}));  // no window, no offer

  // Rounded up, since the last block may be partly filled: 10 bytes in blocks of 4 would give (10
  // + 3) / 4 = 3.
  const size_t blocks = (m_package.size() + CUpdateRun::kBlockSize - 1) / CUpdateRun::kBlockSize;
  ASSERT_EQ(m_frontEnd.progress.size(), blocks);
  // Neighbouring values may be equal, because several blocks can fall within the same whole
  // percent.
  EXPECT_TRUE(std::is_sorted(m_frontEnd.progress.begin(), m_frontEnd.progress.end()));
  EXPECT_EQ(m_frontEnd.progress.back(), 100);

  // The package is its own path followed by /S /A /S, in a folder of its own.
  EXPECT_EQ(PackageRecord(), run.PackagePath() + " /S /A /S\n");
  EXPECT_EQ(ReadFileBytes(HostPathOf(run.PackagePath())), m_package);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The rest of the folder's name differs from run to run.
  EXPECT_EQ(run.PackagePath().rfind(m_temp + "OAU", 0), 0u) << run.PackagePath();
  // The package and its folder go at the next restart.
  std::vector<std::u16string> pending;
  ASSERT_EQ(win::registry::GetMultiString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                          u"PendingFileRenameOperations", &pending),
            ERROR_SUCCESS);
  const std::u16string package = win::FromUtf8(run.PackagePath());
  const std::u16string folder = package.substr(0, package.rfind(u'\\'));
  // The entries come in pairs of a source and a target, and an empty target means deletion. The
  // package has to come before its folder, because only an empty folder can be removed.
  const std::vector<std::u16string> expected{u"\\??\\" + package, u"", u"\\??\\" + folder, u""};
  ASSERT_GE(pending.size(), expected.size());
  // Only the last four strings are compared, since the value may already hold entries from
  // elsewhere.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pending.end() - 4)) << win::ToUtf8(pending.back());
  // A timeout of 0 only asks for the state: WAIT_OBJECT_0 means the process has ended,
  // WAIT_TIMEOUT that it still runs. The listed program must be gone by the time Run returns.
  EXPECT_EQ(WaitForSingleObject(listed, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(outside, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(after_zero, 0), WAIT_TIMEOUT);
  for (HANDLE process : {listed, outside, after_zero}) {
    // For the program the run has already ended this call merely fails. The other two would
    // otherwise stay for up to a minute.
    TerminateProcess(process, 0);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
  }
}

TEST_F(UpdateRunTest, InteractiveRunOffersAndFollowsTheAnswer) {
  // Without a Content-Length header the run cannot know the size, so the offer says "unknown".
  LocalHttpSite site(m_site, /*content_length=*/false);
  ASSERT_TRUE(site.ready());
  UseHttp(site);
  {
    CRecordingFrontEnd declining;
    declining.install = false;
    CUpdateRun run(declining, "Nq2AutoUpdGui", kUnable);
    run.SetUseHttp(true);
    EXPECT_EQ(Run(run), EUpdateOutcome::kDeclined);
    EXPECT_EQ(declining.events, (std::vector<std::string>{"begin:Calvorix", "offer:Calvorix 2.1. Size: unknown"}));
    // An empty path shows that the run was declined before it made a place for the package.
    EXPECT_EQ(run.PackagePath(), "");
  }
  CUpdateRun run(m_frontEnd, "Nq2AutoUpdGui", kUnable);
  run.SetUseHttp(true);
  ASSERT_EQ(Run(run), EUpdateOutcome::kStarted);
  EXPECT_EQ(m_frontEnd.events,
            (std::vector<std::string>{"begin:Calvorix", "offer:Calvorix 2.1. Size: unknown", "opened", "done"}));
  // Without a size the status counts megabytes instead of a percentage.
  EXPECT_TRUE(m_frontEnd.progress.empty());
  EXPECT_EQ(m_frontEnd.statuses.back(),
            "Opening file pkg.exe. " + win::ToUtf8(CUpdateRun::Megabytes(m_package.size())) + " Megabytes.");
  EXPECT_EQ(PackageRecord(), "\n");  // started without parameters
}

// Two runs started together, of one program or of both: while the first is
// under way (here: offering its package), the second says so and neither
// downloads nor starts anything; once the first has ended, a run goes on.
TEST_F(UpdateRunTest, OneRunAtATimeOnTheComputer) {
  LocalHttpSite site(m_site);
  ASSERT_TRUE(site.ready());
  UseHttp(site);
  class CWaitingFrontEnd : public CRecordingFrontEnd {
   public:
    bool Offer(const std::u16string& text) override {
      // The signal has to come before the wait. The test sets the answer only after it has seen
      // this event, so the other order would block both threads.
      SetEvent(offering.Get());
      WaitForSingleObject(answer.Get(), INFINITE);
      return CRecordingFrontEnd::Offer(text);
    }
    // Both events are manual-reset and start unset, so a signal given before the other side begins
    // to wait is not lost.
    win::UniqueHandle offering{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    win::UniqueHandle answer{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  } first_front;
  CUpdateRun first(first_front, "Nq2AutoUpdGui", kUnable);
  first.SetUseHttp(true);
  EUpdateOutcome first_outcome = EUpdateOutcome::kFailed;
  // Both runs use m_settings at the same time, so the test must not change it before the join.
  std::thread first_thread([&] { first_outcome = Run(first); });
  ASSERT_EQ(WaitForSingleObject(first_front.offering.Get(), 120000), WAIT_OBJECT_0);

  CRecordingFrontEnd second_front;
  CUpdateRun second(second_front, "Nq2AutoUpd", kUnable);
  second.SetUseHttp(true);
  // Even a silent run reports that it is busy, through Failure.
  second.SetSilentInstall(true);
  // The first run is still waiting for its answer, which is given only further down. The second
  // must therefore return at once; if it waited for its turn, the test would hang.
  EXPECT_EQ(Run(second), EUpdateOutcome::kBusy);
  EXPECT_EQ(second_front.events,
            (std::vector<std::string>{"failure:An update of Calvorix is already running on this computer."}));
  EXPECT_EQ(second.PackagePath(), "");

  SetEvent(first_front.answer.Get());
  // The join also makes first_outcome safe to read, since the other thread writes it.
  first_thread.join();
  EXPECT_EQ(first_outcome, EUpdateOutcome::kStarted);
  // The package appends to its record, so a second start would have left "\n\n".
  EXPECT_EQ(PackageRecord(), "\n") << "one package started, once";

  CRecordingFrontEnd later_front;
  // Reaching the offer is enough to show that the run was let in, so it is declined and nothing
  // more is downloaded.
  later_front.install = false;
  CUpdateRun later(later_front, "Nq2AutoUpdGui", kUnable);
  later.SetUseHttp(true);
  EXPECT_EQ(Run(later), EUpdateOutcome::kDeclined) << "the first run's end frees the computer's update";
}

TEST_F(UpdateRunTest, VersionFileCasesAndAddresses) {
  LocalHttpSite site(m_site);
  ASSERT_TRUE(site.ready());
  const std::string port = std::to_string(site.port());
  // It has the 64 hex digits of a SHA-256, so the line is well formed and only the comparison with
  // the package can fail.
  const std::string wrong_digest = "#UpdateFileSha256=" + std::string(64, '0') + "\r\n";
  WriteVersionFile("same.ini", static_cast<int>(kInstalled), "");
  // A line the version file does not provide for makes the run refuse the whole file, although the
  // version in it is newer.
  WriteVersionFile("size.ini", 101, "Size=5\r\n");
  WriteVersionFile("nodesc.ini", 101, "Description=\r\n");
  WriteVersionFile("digest.ini", 101, wrong_digest);
  WriteVersionFile("nodigest.ini", 101, "");
  WriteVersionFile("escape.ini", 101, "", "..\\..\\x.exe");
  WriteVersionFile("dots.ini", 101, "", "..");
  WriteVersionFile("update.x1.ini", -1, "");  // -1 is above every installed version
  // A valid version file padded past any real one's size: refused while it
  // arrives, never offered.
  WriteVersionFile("huge.ini", 101, "#" + std::string(CVersionIni::kMaxFileSize, 'x') + "\r\n");
  const std::string unable = std::string("failure:") + kUnable;
  struct Case {
    const char* name;
    std::string url;
    std::string file;
    std::string variant;
    bool silent;
    EUpdateOutcome outcome;
    // Left empty where the text is not fixed in advance; the checks in the loop below then look at
    // its beginning.
    std::string last_event;
  } cases[] = {
      {"same version", "http://127.0.0.1:" + port + "/upd", "same.ini", "", false, EUpdateOutcome::kLatestInstalled,
       "latest:You are currently running the latest version of Calvorix."},
      {"scheme in capitals, trailing slash", "HTTP://127.0.0.1:" + port + "/upd/", "same.ini", "", false,
       EUpdateOutcome::kLatestInstalled, "latest:You are currently running the latest version of Calvorix."},
      {"no scheme", "127.0.0.1:" + port + "/upd", "same.ini", "", false, EUpdateOutcome::kLatestInstalled,
       "latest:You are currently running the latest version of Calvorix."},
      {"404", "http://127.0.0.1:" + port + "/upd", "none.ini", "", false, EUpdateOutcome::kFailed, unable},
      {"other line", "http://127.0.0.1:" + port + "/upd", "size.ini", "", false, EUpdateOutcome::kFailed, unable},
      {"empty description", "http://127.0.0.1:" + port + "/upd", "nodesc.ini", "", false, EUpdateOutcome::kFailed,
       unable},
      {"oversize", "http://127.0.0.1:" + port + "/upd", "huge.ini", "", false, EUpdateOutcome::kFailed, unable},
      {"other scheme", "gopher://127.0.0.1:" + port + "/upd", "same.ini", "", false, EUpdateOutcome::kFailed,
       "failure:Failed to connect to gopher://127.0.0.1:" + port + "/upd (12006)."},
      {"wrong digest", "http://127.0.0.1:" + port + "/upd", "digest.ini", "", true, EUpdateOutcome::kFailed, ""},
      {"no digest asks even when silent", "http://127.0.0.1:" + port + "/upd", "nodigest.ini", "", true,
       EUpdateOutcome::kDeclined,
       "offer:Calvorix 2.1. Size: " + win::ToUtf8(CUpdateRun::Megabytes(m_package.size())) + " MB"},
      {"variant", "http://127.0.0.1:" + port + "/upd", "update.ini", "x1", false, EUpdateOutcome::kDeclined, ""},
      {"file name with folders", "http://127.0.0.1:" + port + "/upd", "escape.ini", "", false, EUpdateOutcome::kFailed,
       "failure:Failed to open file ..\\..\\x.exe."},
      {"file name of dots", "http://127.0.0.1:" + port + "/upd", "dots.ini", "", false, EUpdateOutcome::kFailed,
       "failure:The update site names an invalid update file (..)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CRecordingFrontEnd front_end;
    // Only the two cases meant to end in kDeclined refuse the offer. The others accept, so a case
    // that should fail cannot pass just because the front end said no.
    front_end.install = c.file != "nodigest.ini" && c.variant.empty();
    CUpdateRun run(front_end, "Nq2AutoUpdGui", kUnable);
    m_settings.SetProtocol("http");
    // The settings are shared by all cases, so each one sets its own address and version file
    // again.
    m_settings.SetHttpUrl(c.url);
    m_settings.SetVersionIniFilename(c.file);
    run.SetUseHttp(true);
    run.SetSilentInstall(c.silent);
    run.SetVersionFileVariant(c.variant);
    EXPECT_EQ(Run(run), c.outcome);
    // This has to stop the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(front_end.events.empty());
    if (!c.last_event.empty()) {
      EXPECT_EQ(front_end.events.back(), c.last_event);
    }
    // The message names the package's folder, which is new for each run, so only its fixed
    // beginning is compared.
    if (c.file == "digest.ini") {
      // Downloaded, refused, deleted, never started.
      EXPECT_EQ(front_end.events.back().rfind("failure:The downloaded file " + m_temp + "OAU", 0), 0u)
          << front_end.events.back();
      EXPECT_FALSE(fs::exists(m_record));
      EXPECT_TRUE(TempEmpty());
    }
    if (c.file == "huge.ini") {
      EXPECT_TRUE(TempEmpty());
      EXPECT_FALSE(fs::exists(m_record));
    }
    if (c.variant == "x1") {
      EXPECT_EQ(front_end.events.back().rfind("offer:", 0), 0u);
    }
  }
  // A megabyte is 1048576 bytes here: 1572864 gives 1.5, 2097152 gives 2 without decimals, and
  // 1000000 gives 0.9536..., shown as 0.95.
  for (const auto& [bytes, text] :
       {std::pair<std::uint64_t, const char*>{1572864, "1.5"}, {2097152, "2"}, {1000000, "0.95"}})
    EXPECT_EQ(win::ToUtf8(CUpdateRun::Megabytes(bytes)), text);
}

TEST_F(UpdateRunTest, CancelLeavesNoPartialFile) {
  LocalHttpSite site(m_site);
  ASSERT_TRUE(site.ready());
  UseHttp(site);
  // Set from the beginning, yet the run reports one block before it stops, so it asks about
  // cancelling only after a block has been handled.
  m_frontEnd.cancel = true;
  CUpdateRun run(m_frontEnd, "Nq2AutoUpdGui", kUnable);
  run.SetUseHttp(true);
  run.SetSilentInstall(true);
  // A cancelled download has no outcome of its own and counts as kFailed.
  EXPECT_EQ(Run(run), EUpdateOutcome::kFailed);
  EXPECT_EQ(m_frontEnd.progress.size(), 1u);  // stopped after its first block
  EXPECT_TRUE(TempEmpty());
  EXPECT_FALSE(fs::exists(m_record));
}

TEST_F(UpdateRunTest, FtpSiteWithLoginAndTracesWithoutThePassword) {
  LocalFtpSite site(m_site, "updater", "topsecret");
  ASSERT_TRUE(site.ready());
  win::UniqueKey trace_key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\AutoUpdate", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            trace_key.Put(), nullptr),
            ERROR_SUCCESS);
  // Traces are written only when this value is switched on in the registry, so it has to be set
  // before the run, along with the sink.
  const DWORD on = 1;
  ASSERT_EQ(RegSetValueExW(trace_key.Get(), u"EnableDebug", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4),
            ERROR_SUCCESS);
  CUpdateRun::SetTraceSink(&RecordTrace);
  m_settings.SetProtocol("ftp");
  m_settings.SetFtpServer("127.0.0.1:" + std::to_string(site.port()));

  CUpdateRun run(m_frontEnd, "Nq2AutoUpdGui", kUnable);
  // SetUseHttp is not called, so this run goes over ftp.
  ASSERT_EQ(Run(run), EUpdateOutcome::kStarted);
  EXPECT_EQ(m_frontEnd.events[1],
            "offer:Calvorix 2.1. Size: " + win::ToUtf8(CUpdateRun::Megabytes(m_package.size())) + " MB");
  EXPECT_EQ(m_frontEnd.progress.back(), 100);
  EXPECT_EQ(PackageRecord(), "\n");
  // Shows that traces did arrive. With an empty list the password check below would pass without
  // checking anything.
  EXPECT_NE(std::find(g_traces.begin(), g_traces.end(), "FtpGetFile SUCCEEDED"), g_traces.end());
  for (const auto& trace : g_traces) EXPECT_EQ(trace.find("topsecret"), std::string::npos) << trace;

  // A folder the site lacks, and a refused login.
  m_settings.SetUpdateRootDir("missing");
  CRecordingFrontEnd front_end;
  // The temporary run lives until the end of the full expression, so it is still there while Run
  // uses it.
  EXPECT_EQ(Run(*std::make_unique<CUpdateRun>(front_end, "Nq2AutoUpdGui", kUnable)), EUpdateOutcome::kFailed);
  EXPECT_EQ(front_end.events.back(), "failure:Failed to change to the update root directory (missing.)");
  // The missing folder is still set, but the login comes first, so its failure is the one
  // reported.
  m_settings.SetPassword("wrong");
  CRecordingFrontEnd refused;
  EXPECT_EQ(Run(*std::make_unique<CUpdateRun>(refused, "Nq2AutoUpdGui", kUnable)), EUpdateOutcome::kFailed);
  EXPECT_EQ(refused.events.back(),
            "failure:Failed to connect to 127.0.0.1:" + std::to_string(site.port()) + " (12015).");
}

TEST_F(UpdateRunTest, ProxySettingIsUsed) {
  LocalHttpSite site(m_site);
  LocalProxy proxy(m_prefix.root());
  ASSERT_TRUE(site.ready());
  ASSERT_TRUE(proxy.ready());
  UseHttp(site);
  m_settings.SetProxyServer("127.0.0.1:" + std::to_string(proxy.port()));
  // This replaces the fixture's newer version file, so the run ends after this one request and
  // downloads no package.
  WriteVersionFile("update.ini", static_cast<int>(kInstalled), "");
  CUpdateRun run(m_frontEnd, "Nq2AutoUpdGui", kUnable);
  run.SetUseHttp(true);
  EXPECT_EQ(Run(run), EUpdateOutcome::kLatestInstalled);
  // The outcome would be the same over a direct connection; only the proxy's log shows which way
  // the request went.
  EXPECT_NE(proxy.Log().find("/upd/update.ini"), std::string::npos) << proxy.Log();
}

TEST_F(UpdateRunTest, ARunFollowsARedirectionAndClearsTheFoldersOfRunsThatDied) {
  const fs::path temp = HostPathOf(m_temp);
  // A run killed mid-download left its partial package; a live run holds
  // its package; a link under a run folder's name leads outside; a folder
  // of that name with a folder in it, and another name, are no run's.
  fs::create_directories(temp / "OAU1F2E.tmp.d");
  std::ofstream(temp / "OAU1F2E.tmp.d" / "pkg.exe", std::ios::binary) << "partial";
  fs::create_directories(temp / "OAU3C4D.tmp.d");
  // The handle does not share deletion, so the file, and with it the folder, cannot be removed
  // while it is open. This stands in for a run that is still downloading.
  win::UniqueHandle held(CreateFileA((m_temp + "OAU3C4D.tmp.d\\pkg.exe").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_NE(held.Get(), INVALID_HANDLE_VALUE);
  const fs::path outside = m_prefix.root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "kept";
  fs::create_directory_symlink(outside, temp / "OAU5A6B.tmp.d");
  fs::create_directories(temp / "OAU7.tmp.d" / "inner");
  fs::create_directories(temp / "OAUzz.tmp.d");
  // An earlier run's package still runs from its folder (an installer the
  // run started).
  fs::create_directories(temp / "OAU9E8F.tmp.d");
  // A program that is running cannot be deleted, so this folder has to survive although no handle
  // to the file is held here.
  fs::copy_file(m_testPackage, temp / "OAU9E8F.tmp.d" / "setup.exe");
  HANDLE installer = nullptr;
  StartWaiter(temp / "OAU9E8F.tmp.d" / "setup.exe", &installer);
  ASSERT_NE(installer, nullptr);

  // The version file behind a 302: the run reads it where it was sent.
  LocalHttpSite site(m_site);
  ASSERT_TRUE(site.ready());
  UseHttp(site, "/moved/upd");
  WriteVersionFile("update.ini", static_cast<int>(kInstalled), "");
  CUpdateRun run(m_frontEnd, "Nq2AutoUpdGui", kUnable);
  run.SetUseHttp(true);
  // The leftovers are cleared even by a run that finds nothing new and downloads nothing.
  EXPECT_EQ(Run(run), EUpdateOutcome::kLatestInstalled) << ::testing::PrintToString(m_frontEnd.events);

  EXPECT_FALSE(fs::exists(temp / "OAU1F2E.tmp.d"));
  EXPECT_TRUE(fs::exists(temp / "OAU3C4D.tmp.d" / "pkg.exe"));
  EXPECT_TRUE(fs::is_symlink(temp / "OAU5A6B.tmp.d"));
  // Clearing must not follow the link: both the link and the file behind it have to remain.
  EXPECT_EQ(ReadFileBytes(outside / "keep.txt"), "kept");
  EXPECT_TRUE(fs::exists(temp / "OAU7.tmp.d" / "inner"));
  EXPECT_TRUE(fs::exists(temp / "OAUzz.tmp.d"));
  EXPECT_TRUE(fs::exists(temp / "OAU9E8F.tmp.d" / "setup.exe"));

  // Once its run has gone, the next run clears it too.
  held.Reset();
  TerminateProcess(installer, 0);
  // TerminateProcess only requests the end. Without this wait the next run could still find the
  // program in use and leave its folder.
  WaitForSingleObject(installer, INFINITE);
  CloseHandle(installer);
  CRecordingFrontEnd next;
  CUpdateRun next_run(next, "Nq2AutoUpdGui", kUnable);
  next_run.SetUseHttp(true);
  EXPECT_EQ(Run(next_run), EUpdateOutcome::kLatestInstalled);
  EXPECT_FALSE(fs::exists(temp / "OAU3C4D.tmp.d"));
  EXPECT_FALSE(fs::exists(temp / "OAU9E8F.tmp.d"));
}

TEST_F(UpdateRunTest, AnHttpsSiteIsReachedOnceTheMachineTrustsItsAuthority) {
  CTestAuthority authority(m_prefix.root() / "ca");
  ASSERT_TRUE(authority.Ready());
  LocalHttpsSite site(m_site, authority.Pem("trusted"), authority.Key("trusted"));
  ASSERT_TRUE(site.ready());
  // The protocol setting stays "http" for such a site; the https in the address is what selects
  // the secure connection.
  m_settings.SetProtocol("http");
  m_settings.SetHttpUrl("https://127.0.0.1:" + std::to_string(site.port()) + "/upd");
  WriteVersionFile("update.ini", static_cast<int>(kInstalled), "");
  // Each call uses a new front end and a new run, so the two attempts differ only in what the
  // certificate store holds.
  auto run = [&](std::vector<std::string>* events) {
    CRecordingFrontEnd front_end;
    CUpdateRun update(front_end, "Nq2AutoUpdGui", kUnable);
    update.SetUseHttp(true);
    const EUpdateOutcome outcome = Run(update);
    *events = front_end.events;
    return outcome;
  };
  std::vector<std::string> events;
  // The authority is not in the store yet, so the connection is refused and the user sees the
  // general text rather than a certificate error.
  EXPECT_EQ(run(&events), EUpdateOutcome::kFailed);
  EXPECT_EQ(events.back(), std::string("failure:") + kUnable);

  HCERTSTORE store = CertOpenSystemStoreW(0, u"ROOT");
  const std::string der = authority.Der();
  // CERT_STORE_ADD_NEW fails if the certificate is already there, so success also confirms that
  // the first attempt ran without it.
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                               static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
  CertCloseStore(store, 0);
  // Site, address and version file are unchanged, so the added authority alone accounts for the
  // different outcome.
  EXPECT_EQ(run(&events), EUpdateOutcome::kLatestInstalled) << ::testing::PrintToString(events);
}

}  // namespace
