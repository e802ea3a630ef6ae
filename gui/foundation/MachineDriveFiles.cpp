/*
 * Ties together two names of one file: the host-style path below the drive table that Qt passes
 * around, and the drive-letter name that the platform's calls take. The first request for an image
 * drive's root installs a handler, which from then on makes an engine for the drive table or a
 * path on an image drive and leaves other names to Qt. The engine works out its machine name when
 * its file name is set; its later platform calls use that name or the handle that opening gave it.
 * Listing a folder gathers the names up front in an iterator.
 */
#include "gui/foundation/MachineDriveFiles.h"

#include <QtCore/private/qabstractfileengine_p.h>
#include <QDateTime>
#include <QDir>
#include <QTimeZone>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "gui/foundation/Win32Error.h"
#include "win/fs.h"
#include "win/prefix.h"
#include "win/uniquehandle.h"

namespace {

// "<prefix>/dosdevices/", the folder of the drive table, as Qt names it.
const QString& DriveTableFolder() {
  // Worked out on the first call and kept. cleanPath leaves no slash at the end, so the one added
  // here is the only one; the prefix tests below count on it.
  static const QString folder = [] {
    std::error_code error;
    const std::filesystem::path root = std::filesystem::absolute(win::PrefixRoot(), error);
    return QDir::cleanPath(QString::fromStdString((root / "dosdevices").string())) + QLatin1Char('/');
  }();
  return folder;
}

// A drive of the machine whose files lie on an image: a local drive whose
// root has no host folder.
bool IsImageDrive(QChar letter) {
  const char16_t upper = letter.toUpper().unicode();
  // The range test has to come before the shift, which only makes sense for 0 to 25: 'D' gives 3
  // and so tests the bit of value 8.
  if (upper < u'A' || upper > u'Z' || !(GetLogicalDrives() & (1u << (upper - u'A')))) return false;
  const std::u16string root = {upper, u':', u'\\'};
  const UINT type = GetDriveTypeW(root.c_str());
  if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE && type != DRIVE_CDROM && type != DRIVE_RAMDISK) return false;
  std::filesystem::path host;
  return win::fs::HostPathOf(root, &host) != ERROR_SUCCESS;
}

// The machine's name of a stand-in path ("D:\" for the root), whatever the
// drive is; empty when the path is no drive's stand-in.
QString StandInMachinePath(const QString& hostPath) {
  // With the table "/p/dosdevices/", the path "/p/dosdevices/d:/Reports/a.txt" leaves
  // "d:/Reports/a.txt" and becomes "D:\Reports\a.txt"; "/p/dosdevices/d:" becomes "D:\", as mid(3)
  // is then empty. The table folder itself has lost its last slash once cleaned, so it yields an
  // empty name.
  const QString& table = DriveTableFolder();
  const QString clean = QDir::cleanPath(hostPath);
  if (!clean.startsWith(table)) return {};
  const QString rest = clean.mid(table.size());
  if (rest.size() < 2 || !rest[0].isLetter() || rest[0].unicode() > 0x7F || rest[1] != QLatin1Char(':')) return {};
  // A character right after the colon, as in "d::" or "d:x", makes it some other name in the table
  // and no path on the drive.
  if (rest.size() > 2 && rest[2] != QLatin1Char('/')) return {};
  QString machine = QString(rest[0].toUpper()) + QStringLiteral(":\\") + rest.mid(3);
  machine.replace(QLatin1Char('/'), QLatin1Char('\\'));
  return machine;
}

// A zero time stands for none and gives an invalid QDateTime instead of a date in 1601. Otherwise
// 10000 ticks make a millisecond: 10000000 ticks past the Unix epoch become 1000 ms, one second
// into 1970.
QDateTime FromFileTime(const FILETIME& time) {
  const qint64 ticks = (static_cast<qint64>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  if (ticks == 0) return {};
  constexpr qint64 kUnixEpochTicks = 116444736000000000LL;  // 1601 to 1970 in 100 ns
  return QDateTime::fromMSecsSinceEpoch((ticks - kUnixEpochTicks) / 10000, QTimeZone::utc());
}

std::u16string Wide(const QString& text) { return text.toStdU16String(); }

// A folder's entries, listed once when the walk begins ("." and ".."
// included, as a host folder lists them; QDir's filters take them out).
class CImageDriveIterator : public QAbstractFileEngineIterator {
 public:
  // The drive table's entries, as the host lists them.
  CImageDriveIterator(QDir::Filters filters, const QStringList& names, const std::filesystem::path& table)
      : QAbstractFileEngineIterator(filters, names) {
    std::error_code error;
    // With the error code, a table that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(table, error))
      m_names << QString::fromStdString(entry.path().filename().string());
  }
  // "D:\Reports" is searched as "D:\Reports\*" and the root "D:\" as "D:\*", without a doubled
  // backslash. A search that fails leaves the list empty.
  CImageDriveIterator(QDir::Filters filters, const QStringList& names, const QString& machineFolder)
      : QAbstractFileEngineIterator(filters, names) {
    QString pattern = machineFolder;
    if (!pattern.endsWith(QLatin1Char('\\'))) pattern += QLatin1Char('\\');
    pattern += QLatin1Char('*');
    WIN32_FIND_DATAW found{};
    win::UniqueFindHandle search(FindFirstFileW(Wide(pattern).c_str(), &found));
    if (!search.Valid()) return;
    // FindFirstFileW has already filled `found`, so its name is taken before asking for the next
    // one.
    do {
      m_names << QString::fromUtf16(found.cFileName);
    } while (FindNextFileW(search.Get(), &found));
  }

  QString next() override {
    if (!hasNext()) return {};
    ++m_at;
    return currentFilePath();
  }
  // m_at starts at -1, before the first name, so next() must run once before there is a current
  // entry. With two names this holds at -1 and 0 and ends at 1.
  bool hasNext() const override { return m_at + 1 < m_names.size(); }
  QString currentFileName() const override { return m_at >= 0 && m_at < m_names.size() ? m_names[m_at] : QString(); }

 private:
  QStringList m_names;
  qsizetype m_at = -1;
};

// One file or folder of an image drive under its stand-in path, or the
// drive table itself. Qt lists a folder's entries with the host's own
// metadata, which would take an image drive's entry in the table for the
// image file it names: so the table is listed here too, and each of its
// entries is then looked at through the handler.
class CImageDriveFileEngine : public QAbstractFileEngine {
 public:
  explicit CImageDriveFileEngine(const QString& hostPath) { setFileName(hostPath); }

  // Closes first, so that an open handle never outlives the name it was opened under. The three
  // name fields are set together; for the drive table m_machine stays empty.
  void setFileName(const QString& file) override {
    close();
    m_host = QDir::cleanPath(file);
    m_table = m_host + QLatin1Char('/') == DriveTableFolder();
    m_machine = StandInMachinePath(m_host);
  }

  bool open(QIODevice::OpenMode mode, std::optional<QFile::Permissions>) override {
    // Writing alone empties the file, as it does a host file.
    if ((mode & QIODevice::WriteOnly) && !(mode & (QIODevice::ReadOnly | QIODevice::Append | QIODevice::NewOnly)))
      mode |= QIODevice::Truncate;
    DWORD access = 0;
    if (mode & QIODevice::ReadOnly) access |= GENERIC_READ;
    if (mode & QIODevice::WriteOnly) access |= GENERIC_WRITE;
    // Reading needs an existing file. WriteOnly alone has gained Truncate above and ends as
    // CREATE_ALWAYS; ReadWrite or Append keeps the contents with OPEN_ALWAYS; NewOnly fails on an
    // existing file through CREATE_NEW.
    DWORD disposition = OPEN_EXISTING;
    if (mode & QIODevice::WriteOnly) {
      if (mode & QIODevice::NewOnly)
        disposition = CREATE_NEW;
      else if (mode & QIODevice::ExistingOnly)
        disposition = (mode & QIODevice::Truncate) ? TRUNCATE_EXISTING : OPEN_EXISTING;
      else
        disposition = (mode & QIODevice::Truncate) ? CREATE_ALWAYS : OPEN_ALWAYS;
    }
    m_file.Reset(CreateFileW(Wide(m_machine).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    // Failed reads the thread's last error, so no other platform call may come between CreateFileW
    // and this test.
    if (!m_file.Valid()) return Failed(QFile::OpenError);
    if ((mode & QIODevice::Append) && !seekTo(0, FILE_END)) return Failed(QFile::OpenError);
    return true;
  }
  bool close() override {
    m_file.Reset();
    return true;
  }
  // write() hands its bytes straight to WriteFile and keeps none back.
  bool flush() override { return true; }
  bool syncToDisk() override { return !m_file.Valid() || FlushFileBuffers(m_file.Get()); }
  qint64 size() const override {
    // An open file is asked through its handle, a closed one by name. There the two 32-bit halves
    // are joined: high 1 and low 5 make 4294967301.
    if (m_file.Valid()) {
      LARGE_INTEGER size{};
      return GetFileSizeEx(m_file.Get(), &size) ? size.QuadPart : -1;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!Attributes(&data)) return 0;
    return (static_cast<qint64>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  qint64 pos() const override {
    LARGE_INTEGER at{};
    return m_file.Valid() && SetFilePointerEx(m_file.Get(), LARGE_INTEGER{}, &at, FILE_CURRENT) ? at.QuadPart : 0;
  }
  bool seek(qint64 position) override { return seekTo(position, FILE_BEGIN) || Failed(QFile::PositionError); }
  // ReadFile takes a 32-bit count, so a long read goes in pieces of at most 1 GiB: 3 GiB take at
  // least three calls. The end of the file gives a short count or 0; an error gives -1 even after
  // earlier pieces arrived.
  qint64 read(char* data, qint64 length) override {
    qint64 done = 0;
    while (done < length) {
      DWORD got = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<qint64>(length - done, 1 << 30));
      if (!ReadFile(m_file.Get(), data + done, chunk, &got, nullptr)) {
        Failed(QFile::ReadError);
        return -1;
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }
  qint64 write(const char* data, qint64 length) override {
    qint64 done = 0;
    while (done < length) {
      DWORD put = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<qint64>(length - done, 1 << 30));
      // Zero bytes written counts as a failure, or the loop would never end. What was written
      // before is still reported, and -1 only when nothing was.
      if (!WriteFile(m_file.Get(), data + done, chunk, &put, nullptr) || put == 0) {
        Failed(QFile::WriteError);
        return done > 0 ? done : -1;
      }
      done += put;
    }
    return done;
  }
  bool setSize(qint64 size) override {
    if (!m_file.Valid()) return false;
    // SetEndOfFile cuts or extends at the current position, so that has to move and be put back.
    // From position 100, a new size of 40 leaves it at 40, a size of 500 at 100.
    const qint64 at = pos();
    const bool done = seekTo(size, FILE_BEGIN) && SetEndOfFile(m_file.Get());
    seekTo(std::min(at, size), FILE_BEGIN);
    return done || Failed(QFile::ResizeError);
  }

  bool remove() override { return DeleteFileW(Wide(m_machine).c_str()) || Failed(QFile::RemoveError); }
  bool rename(const QString& newName) override { return Move(newName, 0); }
  bool renameOverwrite(const QString& newName) override { return Move(newName, MOVEFILE_REPLACE_EXISTING); }
  bool mkdir(const QString& dirName, bool createParents, std::optional<QFile::Permissions>) const override {
    const QString machine = StandInMachinePath(dirName);
    if (machine.size() <= 3) return false;
    if (!createParents) return CreateDirectoryW(Wide(machine).c_str(), nullptr);
    // Each missing folder on the way, from the drive's root down.
    for (qsizetype at = machine.indexOf(QLatin1Char('\\'), 3);; at = machine.indexOf(QLatin1Char('\\'), at + 1)) {
      // For "D:\a\b" the search from 3 skips the root's backslash and finds the one at 4, giving
      // "D:\a"; the next search finds none, so the whole name is the last step.
      const QString step = at < 0 ? machine : machine.left(at);
      const DWORD found = GetFileAttributesW(Wide(step).c_str());
      if (found == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(Wide(step).c_str(), nullptr)) return false;
      if (at < 0) return true;
    }
  }
  bool rmdir(const QString& dirName, bool) const override {
    const QString machine = StandInMachinePath(dirName);
    return machine.size() > 3 && RemoveDirectoryW(Wide(machine).c_str());
  }

  bool caseSensitive() const override { return false; }
  bool isRelativePath() const override { return false; }

  FileFlags fileFlags(FileFlags type) const override {
    // The table has no machine name to ask about, so its flags are fixed: a folder that can be
    // read and entered but not written.
    if (m_table)
      return (ExistsFlag | LocalDiskFlag | DirectoryType | ReadOwnerPerm | ReadUserPerm | ExeOwnerPerm | ExeUserPerm) &
             (type | Refresh);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!Attributes(&data)) return {};
    FileFlags flags = ExistsFlag | LocalDiskFlag;
    const bool folder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    flags |= folder ? DirectoryType : FileType;
    // A drive's root may carry the hidden attribute; marking it hidden would drop the drive from
    // ordinary listings.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) && m_machine.size() > 3) flags |= HiddenFlag;
    flags |= ReadOwnerPerm | ReadUserPerm | ReadGroupPerm | ReadOtherPerm;
    // On a folder the read-only attribute does not stop files being created in it, so folders
    // count as writable.
    if (folder || !(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
      flags |= WriteOwnerPerm | WriteUserPerm | WriteGroupPerm | WriteOtherPerm;
    if (folder) flags |= ExeOwnerPerm | ExeUserPerm | ExeGroupPerm | ExeOtherPerm;
    return flags & (type | Refresh);
  }

  QString fileName(FileName kind) const override {
    const qsizetype slash = m_host.lastIndexOf(QLatin1Char('/'));
    switch (kind) {
      case DefaultName:
      case AbsoluteName:
      case CanonicalName:
        // The path was cleaned when set and no links are followed, so these three kinds are the
        // same.
        return m_host;
      case BaseName:
        return m_host.mid(slash + 1);
      case PathName:
      case AbsolutePathName:
      case CanonicalPathName:
        return slash <= 0 ? QStringLiteral("/") : m_host.left(slash);
      default:
        return {};
    }
  }

  QDateTime fileTime(FileTime time) const override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!Attributes(&data)) return {};
    switch (time) {
      case AccessTime:
        return FromFileTime(data.ftLastAccessTime);
      case BirthTime:
        return FromFileTime(data.ftCreationTime);
      // The platform's data holds three times only, so a request for the metadata change time gets
      // the last write.
      default:
        return FromFileTime(data.ftLastWriteTime);
    }
  }

  Iterator* beginEntryList(QDir::Filters filters, const QStringList& names) override {
    // The argument's type picks the constructor: a filesystem path lists the table on the host, a
    // QString searches a machine folder. The conversion here is therefore needed.
    if (m_table) return new CImageDriveIterator(filters, names, std::filesystem::path(m_host.toStdString()));
    return new CImageDriveIterator(filters, names, m_machine);
  }

 private:
  bool Attributes(WIN32_FILE_ATTRIBUTE_DATA* data) const {
    return !m_machine.isEmpty() && GetFileAttributesExW(Wide(m_machine).c_str(), GetFileExInfoStandard, data);
  }
  bool seekTo(qint64 position, DWORD from) const {
    LARGE_INTEGER distance{};
    distance.QuadPart = position;
    return m_file.Valid() && SetFilePointerEx(m_file.Get(), distance, nullptr, from);
  }
  bool Move(const QString& newName, DWORD flags) {
    const QString target = StandInMachinePath(newName);
    // A target outside the drive table has no machine name, so the move is refused as one to
    // another device.
    if (target.isEmpty()) {
      setError(QFile::RenameError, Win32ErrorText(ERROR_NOT_SAME_DEVICE));
      return false;
    }
    // open() does not share the file for deletion, so a handle still held here would make the move
    // fail.
    close();
    return MoveFileExW(Wide(m_machine).c_str(), Wide(target).c_str(), flags) || Failed(QFile::RenameError);
  }
  // Records the system's last error for QFile; false.
  bool Failed(QFile::FileError kind) {
    setError(kind, Win32ErrorText(GetLastError()));
    return false;
  }

  QString m_host;
  QString m_machine;
  bool m_table = false;
  win::UniqueHandle m_file;
};

class CImageDriveHandler : public QAbstractFileEngineHandler {
 public:
  QAbstractFileEngine* create(const QString& fileName) const override {
    // Every file name Qt opens comes here: most leave at the first test.
    // Qt's file model joins its root "/" to the rest with another "/".
    const QString& table = DriveTableFolder();
    QStringView name(fileName);
    while (name.startsWith(u"//")) name = name.mid(1);
    // Dropping the table's last slash lets the table folder itself through. A sibling such as
    // "dosdevices2" passes too, but has no machine name and is turned away below. A null result
    // leaves the name to Qt's other engines.
    if (!name.startsWith(QStringView(table).chopped(1))) return nullptr;
    if (QDir::cleanPath(fileName) + QLatin1Char('/') == table) return new CImageDriveFileEngine(fileName);
    const QString machine = StandInMachinePath(fileName);
    // Drives with a host folder also have entries in the table; they stay with Qt's own file
    // engine.
    if (machine.isEmpty() || !IsImageDrive(machine[0])) return nullptr;
    return new CImageDriveFileEngine(fileName);
  }
};

}  // namespace

QString ImageDriveHostRoot(QChar letter) {
  if (!IsImageDrive(letter)) return {};
  // Qt's file classes ask the handler from its making until the program ends.
  static CImageDriveHandler handler;
  return DriveTableFolder() + letter.toLower() + QLatin1Char(':');
}

// The drive is checked as well as the form: a path below the entry of a drive with a host folder
// has a machine name, yet gives an empty result. This does not install the handler.
QString ImageDriveMachinePath(const QString& hostPath) {
  const QString machine = StandInMachinePath(hostPath);
  return !machine.isEmpty() && IsImageDrive(machine[0]) ? machine : QString();
}
