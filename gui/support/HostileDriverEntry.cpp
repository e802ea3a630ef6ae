// The conflicting-driver entries: one per driver of another vendor known
// to keep files from being defragmented or to crash Windows during a run.
// The repair opens a support article about the driver.
#include "gui/support/SupportEntries.h"
#include "win/fileaccess.h"
#include "win/shell.h"
#include "win/strings.h"

namespace {

// The maker's support articles: the filter drivers, and the one driver
// that can crash Windows.
constexpr char kFilterDriverArticle[] = "https://support.ostrel.com/kb/calvorix-filter-drivers";
constexpr char kCrashingDriverArticle[] = "https://support.ostrel.com/kb/calvorix-ibmfilter";

// The name and description are source texts that pass through the engine's translation. The driver
// file and article are used as they stand, and the driver file also yields the service name that
// is looked up.
struct HostileDriverRow {
  const char* driver_file;
  const char* name;
  const char* description;
  const char* article;
};

// clang-format off
constexpr HostileDriverRow kHostileDrivers[] = {
    {"ALFAFM.SYS", "Presence of the driver AlfaFM.sys, possibly incompatible with Calvorix",
     "AlfaFM.sys found.  Prevents Calvorix from being able to defragment files.", kFilterDriverArticle},
    {"AFPANSI.SYS", "Presence of the driver AFPAnsi.sys, possibly incompatible with Calvorix",
     "AFPAnsi.sys found.  Prevents Calvorix from being able to defragment files.", kFilterDriverArticle},
    {"AFPUNI.SYS", "Presence of the driver AFPUNI.sys, possibly incompatible with Calvorix",
     "AFPUNI.sys found.  Prevents Calvorix from being able to defragment files.", kFilterDriverArticle},
    {"BXSHIELD.SYS", "Presence of the driver BxShield.sys, possibly incompatible with Calvorix",
     "BxShield.sys found.  Prevents Calvorix from being able to defragment files.", kFilterDriverArticle},
    {"IBMFILTER.SYS", "Presence of the driver IBMFILTER.SYS, possibly incompatible with Calvorix",
     "IBMFILTER.SYS found.  Can cause Windows to crash when Calvorix is run.", kCrashingDriverArticle},
};
// clang-format on

}  // namespace

// The texts arrive already translated; the parameters are taken by value and moved into the entry.
CSupportEngine::CHostileDriverEntry::CHostileDriverEntry(QString name, QString description, QString link,
                                                         QString driver_file)
    : m_name(std::move(name)),
      m_description(std::move(description)),
      m_link(std::move(link)),
      m_driverFile(std::move(driver_file)) {}

// The driver's file name without folder and extension, so IBMFILTER.SYS gives IBMFILTER. The
// lookup therefore relies on the service being registered under the name of its file. Empty when
// the name cannot be split.
std::u16string CSupportEngine::CHostileDriverEntry::ServiceName() const {
  const std::u16string file = m_driverFile.toStdU16String();
  WCHAR drive[_MAX_DRIVE] = {}, folder[_MAX_DIR] = {}, name[_MAX_FNAME] = {}, extension[_MAX_EXT] = {};
  if (_wsplitpath_s(file.c_str(), drive, _MAX_DRIVE, folder, _MAX_DIR, name, _MAX_FNAME, extension, _MAX_EXT) != 0)
    return {};
  return name;
}

// True means a problem to report. A service manager that cannot be opened counts as one too, since
// the test could not be made.
bool CSupportEngine::CHostileDriverEntry::Check(QString& log) {
  log += Tr("Checking the presence of the driver, possibly incompatible with the Calvorix : ") + m_driverFile +
         QStringLiteral("\n");
  CScmHandle manager;
  // Open gives 0 on success. Read access is enough, as the check changes nothing.
  if (manager.Open(GENERIC_READ) != 0) {
    log += Tr("Can not open the Service Control Manager. Test FAILED\n\n");
    return true;
  }
  // Opening the service shows that it is registered, whether or not it is running; the handle
  // serves no other purpose and is closed at once.
  if (SC_HANDLE service = manager.OpenService(ServiceName(), GENERIC_READ)) {
    manager.CloseService(service);
    log += Tr("The driver is present. Test FAILED\n\n");
    return true;
  }
  log += Tr("The driver is not found. Test SUCCEEDED\n\n");
  return false;
}

// Success means only that the article was opened. The driver stays installed, so no restart is
// asked for and a later Check can still find it.
bool CSupportEngine::CHostileDriverEntry::Fix(QString&, bool& restart) {
  restart = false;
  const std::u16string link = m_link.toStdU16String();
  const HINSTANCE opened = ShellExecuteW(nullptr, u"open", link.c_str(), nullptr, nullptr, 0);
  // ShellExecuteW returns a number dressed as a handle: values above 32 mean success, while 2, for
  // a file not found, makes the repair count as failed.
  return reinterpret_cast<INT_PTR>(opened) > 32;
}

// Adds one entry per row, in table order, to the list whose entries the engine's destructor
// deletes. These entries do not pass through CreateEntry and so get no identifier: IdsFromEntries
// skips them, and the elevation worker's command line cannot name them.
void AppendHostileDriverEntries(const CSupportEngine& engine, CSupportEngine::EntryList& entries) {
  for (const HostileDriverRow& row : kHostileDrivers)
    entries.append(new CSupportEngine::CHostileDriverEntry(QString::fromStdU16String(engine.Translate(row.name)),
                                                           QString::fromStdU16String(engine.Translate(row.description)),
                                                           QString::fromLatin1(row.article),
                                                           QString::fromLatin1(row.driver_file)));
}
