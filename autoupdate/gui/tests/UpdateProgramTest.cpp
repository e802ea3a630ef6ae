// The update program offscreen: its arguments and preparation, its
// progress bar's painting, and whole runs against a local update site,
// both in this process (as the main program starts it) and as the real
// program started with the agent's scheduled-run command line.
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "autoupdate/common/tests/UpdateSiteFiles.h"
#include "autoupdate/gui/AutoUpdGui.h"
#include "autoupdate/gui/AutoUpdGuiMain.h"
#include "autoupdate/gui/MessageBoxes.h"
#include "autoupdate/gui/ProgressBarExWidgetBase.h"
#include "autoupdate/gui/UpdateOptions.h"
#include "common/digest/CodeDigest.h"
#include "tests/support/include/LocalSite.h"
#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace fs = std::filesystem;

namespace {

// Tests the update program from its command line up to the started package. Each test gets a fresh
// machine prefix from init, with an installed version, a site folder and a record file that the
// test package writes when it starts. WriteSettings, WriteSite and UseSite then fill in the
// registry and the site, and the runs go either through RunAutoUpdGui in this process or through a
// real child process. BoxRecorder stands in for the user at message boxes, so no run stops at one.
constexpr char16_t kSettingsKey[] = u"Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings";
// The same key as kSettingsKey, in the form the command line takes: with the hive in front and a
// closing backslash.
const QString kLocation = QStringLiteral("HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\");
// The sites below offer 101 for a newer version and 100 for the latest one already installed.
constexpr DWORD kInstalled = 100;

void SetString(HKEY key, const char16_t* name, const std::string& value) {
  const std::u16string wide = win::FromUtf8(value);
  // The registry counts bytes and wants the terminator included: "http" is stored as (4 + 1) * 2 =
  // 10 bytes, an empty value as 2.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                 static_cast<DWORD>((wide.size() + 1) * 2));
}

// The boxes the program shows, seen instead of waiting for a click.
struct BoxRecorder {
  // The hook captures this object, so the recorder must stay where it is and outlive every box
  // shown during its life.
  BoxRecorder() {
    SetProgramBoxHook([this](EBoxKind kind, const QString&, const QString& text) {
      boxes << (kind == EBoxKind::kWarning ? u"warning:"_qs : u"information:"_qs) + text;
    });
  }
  // Clears the hook and does not put back an earlier one, so two recorders must not overlap. The
  // tests that use one per case let it go out of scope before making the next.
  ~BoxRecorder() { SetProgramBoxHook(nullptr); }
  QStringList boxes;
};

}  // namespace

class UpdateProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void ArgumentsAndUsage();
  void CancelIsAnnouncedOnce();
  void PrepareFollowsTheScheduledRunRules();
  void ProgressBarPaintsItsShare();
  void ProgressBarSignalsAndText();
  void MainProgramRoadOffersAndInstalls();
  void AgentRoadRunsTheProgramSilently();

 private:
  void WriteSettings(const std::map<std::u16string, std::string>& values);
  void WriteSite(int version, bool digest, const std::string& name = "update.ini");
  // The settings of a local HTTP site.
  void UseSite(const LocalServerProcess& site);

  std::unique_ptr<TestPrefix> m_prefix;
  fs::path m_site;
  fs::path m_record;
  std::string m_package;
};

// Qt Test calls this before each test function, so settings, site and record from one test do not
// reach the next.
void UpdateProgramTest::init() {
  m_prefix = std::make_unique<TestPrefix>("autoupd-gui");
  m_prefix->MapDriveC();
  char temp[MAX_PATH + 1] = {};
  GetTempPathA(MAX_PATH, temp);
  fs::path host;
  QCOMPARE(win::fs::HostPathOf(win::FromUtf8(temp), &host), 0u);
  // The temp folder is created on the host side, because the new prefix need not have it yet.
  fs::create_directories(host);
  m_record = m_prefix->root() / "record.txt";
  // The test package learns from this variable where to write. It is set in this process so that
  // the programs started from here inherit it.
  qputenv("AUTOUPD_TEST_RECORD", QByteArray(m_record.c_str()));
  m_site = m_prefix->root() / "site";
  fs::create_directories(m_site / "upd");
  // The bytes are kept as well as copied to the site, since WriteSite computes the digest from
  // them.
  m_package = ReadFileBytes(fs::canonical("/proc/self/exe").parent_path() / "autoupd_test_package");
  std::ofstream(m_site / "upd" / "pkg.exe", std::ios::binary) << m_package;

  QVERIFY(WriteInstalledVersion(kInstalled));
}

void UpdateProgramTest::cleanup() { m_prefix.reset(); }

// Writes the given values over a set of defaults. The key is not emptied first: a name outside the
// defaults, such as Install_Option or Auto_Check, keeps its value from an earlier call in the same
// test, while the defaults are restored each time.
void UpdateProgramTest::WriteSettings(const std::map<std::u16string, std::string>& values) {
  win::UniqueKey key;
  QCOMPARE(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr),
      ERROR_SUCCESS);
  const std::map<std::u16string, std::string> base = {{u"Software_Name", "Calvorix"},
                                                      {u"Version_Info_Path", "Software\\Ostrel\\Calvorix\\2.0"},
                                                      {u"Version_Registry_Name", "Version"},
                                                      {u"Version_Ini_Filename", "update.ini"},
                                                      {u"Protocol", "http"}};
  // A default is skipped when the caller names the same value, even with an empty string; that is
  // how a test gets an empty Protocol.
  for (const auto& [name, value] : base)
    if (!values.count(name)) SetString(key.Get(), name.c_str(), value);
  for (const auto& [name, value] : values) SetString(key.Get(), name.c_str(), value);
}

// The name must match what the run asks for: with the variant x1 that is update.x1.ini, without
// one update.ini. The digest is taken from m_package, so it agrees with the pkg.exe that init
// placed there.
void UpdateProgramTest::WriteSite(int version, bool digest, const std::string& name) {
  std::ofstream(m_site / "upd" / name, std::ios::binary)
      << "Version=" << version << "\r\nDescription=Calvorix 2.1\r\nUpdateFileNameIntel=pkg.exe\r\n"
      << (digest ? "#UpdateFileSha256=" + Sha256Hex(m_package) + "\r\n" : "");
}

void UpdateProgramTest::UseSite(const LocalServerProcess& site) {
  WriteSettings({{u"Http_Url", "http://127.0.0.1:" + std::to_string(site.port()) + "/upd"}});
}

// Runs a table of command lines through the parser, then a few switch combinations, then the
// program's early exits.
void UpdateProgramTest::ArgumentsAndUsage() {
  struct Case {
    QStringList arguments;
    bool ok;
    int boxes;
    QString location;
    QList<qint32> ids;
  };
  QStringList twelve;
  QList<qint32> ten;
  // Twelve process ids, 1001 to 1012, of which the first ten are expected to be kept. The surplus
  // two are dropped without refusing the command line.
  for (int i = 1; i <= 12; ++i) {
    twelve << QString::number(1000 + i);
    if (i <= 10) ten << 1000 + i;
  }
  // Points that are easy to miss: blanks around the location are trimmed, an argument that opens
  // with a quote is passed over, and the first location wins over later ones. A plain 0 counts as
  // a location and not as a process id, while /closeprocess:x is accepted as id 0. A silent switch
  // suppresses the usage box only when it stands before the refused argument.
  const Case cases[] = {
      {{}, false, 1, {}, {}},
      {{u" HKLM\\Software\\X\\ "_qs}, true, 0, u"HKLM\\Software\\X\\"_qs, {}},
      {{u"\"quoted"_qs, u"first"_qs, u"second"_qs}, true, 0, u"first"_qs, {}},
      {{u"0"_qs, u"loc"_qs}, true, 0, u"0"_qs, {}},
      {{u"/CLOSEPROCESS:1234"_qs, u"loc"_qs}, true, 0, u"loc"_qs, {1234}},
      {{u"/closeprocess:x"_qs, u"loc"_qs}, true, 0, u"loc"_qs, {0}},
      {{u"/CloseProcess"_qs, u"loc"_qs}, false, 1, {}, {}},
      {{u"/closeprocess:1:2"_qs}, false, 1, {}, {}},
      {twelve + QStringList{u"loc"_qs}, true, 0, u"loc"_qs, ten},
      {{u"/silentnotify"_qs, u"/unknown"_qs}, false, 0, {}, {}},
      {{u"/SilentInstall"_qs, u"/unknown"_qs}, false, 0, {}, {}},
      {{u"/unknown"_qs, u"/silentnotify"_qs}, false, 1, {}, {}},
  };
  for (const Case& c : cases) {
    // A new recorder and new options for each case, so neither boxes nor ids add up across cases.
    BoxRecorder recorder;
    MyUpdateOptions options;
    QStringList arguments = c.arguments;
    arguments.prepend(u"Nq2AutoUpdGui.exe"_qs);
    QCOMPARE(options.ParseArguments(arguments), c.ok);
    QCOMPARE(recorder.boxes.size(), c.boxes);
    if (c.boxes) QVERIFY(recorder.boxes[0].startsWith(u"information:Usage:\n\n     Nq2AutoUpdGui  [/CloseProcess"_qs));
    // After a refusal only the result and the box count are checked, not what was parsed up to
    // then.
    if (!c.ok) continue;
    QCOMPARE(options.SettingsLocation(), c.location);
    QCOMPARE(options.ProcessIds(), c.ids);
  }
  MyUpdateOptions options;
  // A repeated switch takes its last value: /S:x1 replaces /s:abc, and in the next block /grayskin
  // undoes /blueskin.
  QVERIFY(options.ParseArguments(
      {u"x"_qs, u"/s:abc"_qs, u"/S:x1"_qs, u"/blueskin"_qs, u"/SCHEDULEDRUN"_qs, u"/silentnotify"_qs, u"loc"_qs}));
  QCOMPARE(options.VersionFileVariant(), u"x1"_qs);
  QVERIFY(!options.GreySkin());
  QVERIFY(options.ScheduledRun());
  QVERIFY(options.SilentNotify());
  QVERIFY(!options.SilentInstall());
  MyUpdateOptions skins;
  QVERIFY(skins.ParseArguments({u"x"_qs, u"/blueskin"_qs, u"/grayskin"_qs, u"loc"_qs}));
  QVERIFY(skins.GreySkin());

  // The program ends with -1 before any run: after the usage box, or
  // silently when a silent switch came first or no location was given.
  BoxRecorder recorder;
  QCOMPARE(RunAutoUpdGui({u"Nq2AutoUpdGui.exe"_qs}), -1);
  QCOMPARE(recorder.boxes.size(), 1);
  QCOMPARE(RunAutoUpdGui({u"Nq2AutoUpdGui.exe"_qs, u"/silentnotify"_qs, u"/bogus"_qs}), -1);
  // A number alone parses well as a process id, so this run gets past the parser and ends in
  // Prepare for want of a location, without a box.
  QCOMPARE(RunAutoUpdGui({u"Nq2AutoUpdGui.exe"_qs, u"1234"_qs}), -1);
  QCOMPARE(recorder.boxes.size(), 1);
}

// No run is active here: the slot announces the cancel by itself, and the second call must stay
// quiet.
void UpdateProgramTest::CancelIsAnnouncedOnce() {
  CUpdateWorker worker;
  QSignalSpy failures(&worker, &CUpdateWorker::Failure);
  worker.Canceled();
  worker.Canceled();
  QCOMPARE(failures.size(), 1);
  QCOMPARE(failures[0][0].toString(), u"Update canceled."_qs);
}

// Each case writes settings, parses and prepares. The order of the cases matters, because
// Install_Option and Auto_Check stay in the registry from one case to the next: a scheduled case
// placed after the Auto_Check ones would have to set it back to yes.
void UpdateProgramTest::PrepareFollowsTheScheduledRunRules() {
  struct Case {
    const char* name;
    std::map<std::u16string, std::string> settings;
    QStringList arguments;
    bool ok;
    bool silent_install;
    bool silent_notify;
    bool http;
  } cases[] = {
      {"scheduled, install in lower case",
       {{u"Install_Option", "install"}},
       {u"/scheduledrun"_qs},
       true,
       true,
       true,
       true},
      {"scheduled, notify", {{u"Install_Option", "Notify"}}, {u"/scheduledrun"_qs}, true, false, true, true},
      {"scheduled, switch wins",
       {{u"Install_Option", "Notify"}},
       {u"/scheduledrun"_qs, u"/silentinstall"_qs},
       true,
       true,
       true,
       true},
      {"scheduled, auto check no", {{u"Auto_Check", "no"}}, {u"/scheduledrun"_qs}, false, false, false, false},
      {"not scheduled, auto check no", {{u"Auto_Check", "No"}}, {}, true, false, false, true},
      {"empty protocol is http", {{u"Protocol", ""}}, {}, true, false, false, true},
      {"ftp", {{u"Protocol", "FTP"}}, {}, true, false, false, false},
  };
  for (const auto& c : cases) {
    WriteSettings(c.settings);
    BoxRecorder recorder;
    MyUpdateOptions options;
    QVERIFY2(options.ParseArguments(QStringList{u"x"_qs, kLocation} + c.arguments), c.name);
    QVERIFY2(options.Prepare() == c.ok, c.name);
    // Holds for the refused case too: a scheduled run with automatic checks turned off ends
    // without a word.
    QVERIFY2(recorder.boxes.isEmpty(), c.name);
    // The silent and protocol columns of a refused case are only placeholders and are not
    // compared.
    if (!c.ok) continue;
    QVERIFY2(options.Worker().SilentInstall() == c.silent_install, c.name);
    QVERIFY2(options.Worker().SilentNotify() == c.silent_notify, c.name);
    QVERIFY2(options.Worker().UseHttp() == c.http, c.name);
    QCOMPARE(options.InstalledVersion(), static_cast<qint32>(kInstalled));
  }
  // Failures worded for the user, unless silent; no location: nothing.
  BoxRecorder recorder;
  MyUpdateOptions missing;
  QVERIFY(missing.ParseArguments({u"x"_qs, u"HKLM\\Software\\Nowhere\\"_qs}));
  QVERIFY(!missing.Prepare());
  // Points the version lookup at a value that does not exist. It stays so for the silent case
  // below, which fails for the same reason but must not add a box.
  WriteSettings({{u"Version_Registry_Name", "Missing"}});
  MyUpdateOptions no_version;
  QVERIFY(no_version.ParseArguments({u"x"_qs, kLocation}));
  QVERIFY(!no_version.Prepare());
  MyUpdateOptions silent;
  QVERIFY(silent.ParseArguments({u"x"_qs, kLocation, u"/silentnotify"_qs}));
  QVERIFY(!silent.Prepare());
  MyUpdateOptions nothing;
  QVERIFY(nothing.ParseArguments({u"x"_qs, u"12"_qs}));
  QVERIFY(!nothing.Prepare());
  // Four failures but two boxes: the silent run and the one without a location add none.
  QCOMPARE(recorder.boxes, (QStringList{u"warning:Failed to open INI file HKLM\\Software\\Nowhere\\."_qs,
                                        u"warning:Failed to read the current version from the registry."_qs}));
}

// Counts the pixels of each colour along one row, which shows how much of the bar is filled
// without comparing pictures.
void UpdateProgramTest::ProgressBarPaintsItsShare() {
  // Solid images make every painted pixel's origin plain.
  QPixmap frame(20, 22), empty(20, 18), full(20, 18);
  frame.fill(Qt::blue);
  empty.fill(Qt::green);
  full.fill(Qt::red);
  CProgressBarExWidgetBase bar(frame, empty, full);
  // 206 pixels less 2 on each side leave 202 for the bar, so half the range is 101 red pixels.
  bar.resize(206, 22);
  QCOMPARE(bar.sizeHint(), QSize(206, 22));
  const struct {
    // Values outside the range are held to its ends: -5 paints nothing and 250 paints all 202. The
    // range 10 to 10 has no length and must count as empty instead of dividing by zero.
    int minimum, maximum, value, red;
  } cases[] = {{0, 100, 50, 101},  {0, 100, 0, 0},     {0, 100, -5, 0},
               {0, 100, 100, 202}, {0, 100, 250, 202}, {10, 10, 10, 0}};
  for (const auto& c : cases) {
    bar.setRange(c.minimum, c.maximum);
    bar.setValue(c.value);
    const QImage picture = bar.grab().toImage();
    int red = 0, green = 0;
    for (int x = 0; x < picture.width(); ++x) {
      // Row 10 lies well inside the bar images, clear of the frame above and below.
      const QColor colour = picture.pixelColor(x, 10);
      if (colour == QColor(Qt::red)) ++red;
      if (colour == QColor(Qt::green)) ++green;
    }
    QCOMPARE(red, c.red);
    QCOMPARE(red + green, 202);  // the empty bar, 2 pixels in on each side
    QCOMPARE(picture.pixelColor(1, 10), QColor(Qt::blue));
    QCOMPARE(picture.pixelColor(204, 10), QColor(Qt::blue));
    // With any red at all the leftmost inner pixel must be red, so the bar fills from the left.
    if (c.red) QCOMPARE(picture.pixelColor(2, 10), QColor(Qt::red));
  }
  // No width: nothing is painted into an empty picture.
  bar.resize(0, 22);
  bar.grab();
}

// The signal is expected for a real change of value only, and the tool tip only while the text
// does not fit.
void UpdateProgramTest::ProgressBarSignalsAndText() {
  QPixmap image(20, 18);
  image.fill(Qt::gray);
  CProgressBarExWidgetBase bar(image, image, image);
  bar.resize(120, 22);
  QSignalSpy changes(&bar, &CProgressBarExWidgetBase::valueChanged);
  bar.reset();  // from 0: nothing
  bar.setValue(0);
  QCOMPARE(changes.size(), 0);
  bar.setValue(40);
  bar.setValue(40);
  QCOMPARE(changes.size(), 1);
  bar.reset();
  // The second signal comes from the reset, which moves 40 back to 0.
  QCOMPARE(changes.size(), 2);
  QCOMPARE(changes.last().at(0).toInt(), 0);

  // Four times 38 characters make 152, far too many for a bar 120 pixels wide.
  const QString long_text = QString(u"Downloading the package of the update "_qs).repeated(4);
  bar.setValue(10, long_text);
  QCOMPARE(bar.text(), long_text);
  QCOMPARE(bar.toolTip(), long_text);  // shortened on the bar
  // A text that fits must also clear the tool tip left by the long one.
  bar.setText(u"ok"_qs);
  QCOMPARE(bar.toolTip(), QString());
}

// Three runs in this process: a newer version, the latest version, and a site without its version
// file.
void UpdateProgramTest::MainProgramRoadOffersAndInstalls() {
  // As the main program starts it: the location in quotes with blanks, and
  // a version-file variant; the user is asked and installs.
  LocalHttpSite site(m_site);
  QVERIFY(site.ready());
  UseSite(site);
  // Only the variant's file exists at this point, so the run can succeed only if /s:x1 reaches the
  // file name.
  WriteSite(101, true, "update.x1.ini");
  BoxRecorder recorder;
  QString offered;
  QTimer answer;
  // RunAutoUpdGui does not return until the run is over, so the click has to come from a timer
  // that fires inside the event loop of the open dialog. It looks every 20 ms and does nothing
  // until the offer is the active modal window.
  connect(&answer, &QTimer::timeout, this, [&] {
    if (auto* dialog = qobject_cast<CMyDownloadDialog*>(QApplication::activeModalWidget())) {
      offered = dialog->findChildren<QLabel*>().last()->text();
      dialog->OnInstall();
    }
  });
  answer.start(20);
  const int result = RunAutoUpdGui({u"Nq2AutoUpdGui.exe"_qs, u" "_qs + kLocation + u" "_qs, u"/s:x1"_qs});
  answer.stop();
  QCOMPARE(result, 0);
  QVERIFY2(recorder.boxes.isEmpty(), qPrintable(recorder.boxes.join(u'|')));
  QVERIFY(offered.startsWith(u"Calvorix 2.1. Size: "_qs));
  // The package runs (not silently: no parameters) and records its start.
  QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(ReadFileBytes(m_record)), u"\n"_qs, 60000);

  // The latest version: an information box, and the program ends with 0.
  WriteSite(static_cast<int>(kInstalled), true);
  QCOMPARE(RunAutoUpdGui({u"Nq2AutoUpdGui.exe"_qs, kLocation}), 0);
  QCOMPARE(recorder.boxes.last(), u"information:You are currently running the latest version of Calvorix."_qs);
  // A failure: a warning box, and a non-zero exit code.
  fs::remove(m_site / "upd" / "update.ini");
  QCOMPARE(RunAutoUpdGui({u"Nq2AutoUpdGui.exe"_qs, kLocation}), kFailedRunExitCode);
  QVERIFY(recorder.boxes.last().startsWith(u"warning:Unable to connect to the update site."_qs));
}

void UpdateProgramTest::AgentRoadRunsTheProgramSilently() {
  // The real program, started with the agent's scheduled-run command line.
  LocalHttpSite site(m_site);
  QVERIFY(site.ready());
  UseSite(site);
  // Passed to the command line and built into the file name, so both must come from this one
  // string.
  const std::string variant = "0123456789abcdef0123456789abcdef";
  WriteSite(101, true, "update." + variant + ".ini");
  const fs::path program = fs::path(std::getenv("CALVORIX_BIN_DIR")) / "Nq2AutoUpdGui.exe";
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Starts the program, waits for its end and returns its exit code. Both options are written on
  // every call, so nothing carries over from the call before.
  auto run = [&](const std::string& install_option, const std::string& auto_check) {
    WriteSettings({{u"Install_Option", install_option}, {u"Auto_Check", auto_check}});
    const std::u16string windows_program = win::fs::MachinePathOf(program);
    // Not const, because CreateProcessW may write into the command line it is given.
    std::u16string line = UpdateCommandLine(windows_program, win::FromUtf8(variant), true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(windows_program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
      return -1000 - static_cast<int>(GetLastError());
    CloseHandle(started.hThread);
    // Waits for the update program alone; the package it starts can still be running, which is why
    // the record is polled for below.
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);
    // Only the low byte counts, read as signed: 255 becomes -1. A failed start returns -1000 or
    // less, for example -1002 for error 2, and so cannot be mistaken for an exit code.
    return static_cast<int>(static_cast<signed char>(code & 0xFF));
  };
  // Gives the prefix a drive over the host's whole file tree. It must exist before the first call
  // of run, which asks for the program's path on the machine.
  fs::create_directory_symlink("/", m_prefix->path() / "dosdevices" / "z:");
  QCOMPARE(run("Install", "Yes"), 0);
  QTRY_VERIFY_WITH_TIMEOUT(ReadFileBytes(m_record).find(" /S /A /S\n") != std::string::npos, 60000);
  // With automatic checks off a scheduled run is refused in preparation, which ends the program
  // with -1 and not with the code of a failed run.
  QCOMPARE(run("Install", "No"), -1);
  // Notify in the system's account: nobody to ask, so nothing is fetched
  // and the program ends without a question.
  char temp[MAX_PATH + 1] = {};
  GetTempPathA(MAX_PATH, temp);
  fs::path temp_host;
  QCOMPARE(win::fs::HostPathOf(win::FromUtf8(temp), &temp_host), 0u);
  // Takes a snapshot of the folders directly under the temp folder; plain files there are ignored.
  auto packages = [&] {
    std::set<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(temp_host))
      if (entry.is_directory()) folders.insert(entry.path());
    return folders;
  };
  // No new package folder (the earlier run's may be cleared).
  const std::set<fs::path> before = packages();
  QCOMPARE(run("Notify", "Yes"), 0);
  const std::set<fs::path> after = packages();
  // Passes when every folder found afterwards was there before: {a, b} then {b} is fine, {a, b}
  // then {b, c} is not. std::includes needs sorted ranges, which std::set provides.
  QVERIFY(std::includes(before.begin(), before.end(), after.begin(), after.end()));
  // Comes last because the runs above need this file.
  fs::remove(m_site / "upd" / ("update." + variant + ".ini"));
  QCOMPARE(run("Install", "Yes"), kFailedRunExitCode);
}

QTEST_MAIN(UpdateProgramTest)
#include "UpdateProgramTest.moc"
