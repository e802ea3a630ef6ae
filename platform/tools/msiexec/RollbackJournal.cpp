// The journal is a text file of one record a line, fields split by tabs,
// with tab, newline and backslash escaped; a record is flushed to the disk
// before the change it undoes is made, so a journal never misses a change
// that happened. A line cut short by a kill is the last one and is dropped.
#include "platform/tools/msiexec/RollbackJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kJournalFile = "journal";
constexpr const char* kLockFile = "lock";
constexpr const char* kRunPrefix = "run-";

std::string Escape(const std::string& field) {
  std::string out;
  for (char c : field) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out.push_back(c);
  }
  return out;
}

CRollbackJournal::Record Split(const std::string& line) {
  CRollbackJournal::Record fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t') {
      fields.emplace_back();
    } else if (line[i] == '\\' && i + 1 < line.size()) {
      const char next = line[++i];
      fields.back().push_back(next == 't' ? '\t' : next == 'n' ? '\n' : next);
    } else {
      fields.back().push_back(line[i]);
    }
  }
  return fields;
}

// Takes the lock of `folder` without waiting: its descriptor, or -1 when
// another process holds it or it cannot be opened.
int TryLock(const stdfs::path& folder) {
  const int fd = ::open((folder / kLockFile).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A new folder `parent`/`prefix`XXXXXX whose lock this process holds. The
// lock file gets its name only once it is held, so that a process looking
// for abandoned folders never takes a folder that is being made.
bool MakeLockedFolder(const stdfs::path& parent, const std::string& prefix, stdfs::path* folder, int* lock) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return false;
  const stdfs::path made = pattern;
  const stdfs::path pending = made / "lock.new";
  const int fd = ::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::rename(pending.c_str(), (made / kLockFile).c_str()) != 0) {
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    stdfs::remove_all(made, ec);
    return false;
  }
  *folder = made;
  *lock = fd;
  return true;
}

// The folders of `parent` named `prefix`… that carry a lock nobody holds.
std::vector<stdfs::path> UnlockedFolders(const stdfs::path& parent, const std::string& prefix) {
  std::vector<stdfs::path> folders;
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || info.st_uid != ::geteuid()) continue;
    const int fd = TryLock(entry.path());
    if (fd < 0) continue;
    ::close(fd);
    folders.push_back(entry.path());
  }
  return folders;
}

}  // namespace

CRollbackJournal::~CRollbackJournal() {
  if (m_lock >= 0) ::close(m_lock);
}

std::unique_ptr<CRollbackJournal> CRollbackJournal::Begin(const stdfs::path& store) {
  if (store.empty()) return nullptr;
  std::error_code ec;
  stdfs::create_directories(store, ec);
  stdfs::path folder;
  int lock = -1;
  if (!MakeLockedFolder(store, kRunPrefix, &folder, &lock)) return nullptr;
  std::unique_ptr<CRollbackJournal> journal(new CRollbackJournal(folder, lock));
  std::ofstream(folder / kJournalFile, std::ios::app);
  return journal;
}

std::unique_ptr<CRollbackJournal> CRollbackJournal::Adopt(const stdfs::path& folder) {
  const int lock = TryLock(folder);
  if (lock < 0) return nullptr;
  std::unique_ptr<CRollbackJournal> journal(new CRollbackJournal(folder, lock));
  journal->Load();
  return journal;
}

std::vector<stdfs::path> CRollbackJournal::Abandoned(const stdfs::path& store) {
  return UnlockedFolders(store, kRunPrefix);
}

std::vector<stdfs::path> CRollbackJournal::AbandonedWorkFolders(const stdfs::path& temp, const std::string& prefix) {
  return UnlockedFolders(temp, prefix);
}

bool CRollbackJournal::MakeWorkFolder(const stdfs::path& temp, const std::string& prefix, stdfs::path* folder,
                                      int* lock) {
  return MakeLockedFolder(temp, prefix, folder, lock);
}

bool CRollbackJournal::Load() {
  std::ifstream in(m_folder / kJournalFile, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  // Only whole lines: one cut short by a kill ends the journal.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    m_records.push_back(Split(text.substr(start, end - start)));
  m_names = static_cast<int>(m_records.size()) + 1000;
  return true;
}

stdfs::path CRollbackJournal::NewFileName(const std::string& stem) {
  return m_folder / (stem + "-" + std::to_string(m_names++));
}

bool CRollbackJournal::Add(const Record& record) {
  std::string line;
  for (std::size_t i = 0; i < record.size(); ++i) line += (i ? "\t" : "") + Escape(record[i]);
  line.push_back('\n');
  const int fd = ::open((m_folder / kJournalFile).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (written) m_records.push_back(record);
  return written;
}

void CRollbackJournal::RemoveFolder(const stdfs::path& folder) {
  std::error_code ec;
  // The journal first: a folder left with its lock holds no records, and
  // is cleared by whoever adopts it.
  stdfs::remove(folder / kJournalFile, ec);
  std::vector<stdfs::path> entries;
  for (const auto& entry : stdfs::directory_iterator(folder, ec))
    if (entry.path().filename() != kLockFile) entries.push_back(entry.path());
  for (const auto& entry : entries) stdfs::remove_all(entry, ec);
  stdfs::remove(folder / kLockFile, ec);
  stdfs::remove(folder, ec);
}

void CRollbackJournal::RemoveUnlockable(const stdfs::path& parent, const std::string& prefix) {
  std::error_code ec;
  std::vector<stdfs::path> folders;
  for (const auto& entry : stdfs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || info.st_uid != ::geteuid()) continue;
    if (::lstat((entry.path() / kLockFile).c_str(), &info) == 0) continue;
    folders.push_back(entry.path());
  }
  for (const auto& folder : folders) stdfs::remove_all(folder, ec);
}

void CRollbackJournal::RemoveUnlockableRuns(const stdfs::path& store) { RemoveUnlockable(store, kRunPrefix); }

void CRollbackJournal::Close() {
  RemoveFolder(m_folder);
  if (m_lock >= 0) ::close(m_lock);
  m_lock = -1;
}
