// SQLite storage of one hive (see Hive.h).
//
// Layout: table `keys` (one row per key, `parent` NULL for the hive's root,
// `name` as written in UTF-16LE, `fold` the upper-cased name in UTF-16BE so
// that byte order is enumeration order), table `vals` (one row per value,
// row id order is creation order) and the one-row table `hive` holding the
// change counter that notification compares against.
#include "platform/registry/Hive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "platform/core/HostCalls.h"
#include "platform/registry/KeyName.h"
#include "win/errors.h"
#include "win/registry.h"

namespace win::registry {
namespace {

// Each attempt waits up to kBusyTimeoutMs inside SQLite's busy handler.
constexpr int kBusyTimeoutMs = 500;
// The loops that use this make one try and then up to 40 more, so 41 waits of at most 500 ms:
// about 20 seconds before a lock held elsewhere is reported as ERROR_BUSY.
constexpr int kBusyRetries = 40;

// Another process holds a lock, or won a race for the log's locks that
// SQLite gave up retrying (SQLITE_PROTOCOL, seen only under heavy contention).
bool Transient(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_PROTOCOL; }

// The tables, then their indexes (a hive being filled gets its indexes
// once it is full).
constexpr const char* kTables =
    "CREATE TABLE IF NOT EXISTS hive(version INTEGER NOT NULL, stamp INTEGER NOT NULL,"
    " sealed INTEGER NOT NULL DEFAULT 0);"
    "INSERT INTO hive(version, stamp) SELECT 1, 0 WHERE NOT EXISTS (SELECT 1 FROM hive);"
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER,"
    " name BLOB NOT NULL, fold BLOB NOT NULL, class BLOB NOT NULL DEFAULT x'',"
    " last_write INTEGER NOT NULL, value_stamp INTEGER NOT NULL DEFAULT 0, name_stamp INTEGER NOT NULL DEFAULT 0,"
    " tree_value_stamp INTEGER NOT NULL DEFAULT 0, tree_name_stamp INTEGER NOT NULL DEFAULT 0, security BLOB,"
    " closed INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL,"
    " name BLOB NOT NULL, fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);";
// The two unique indexes are also rules: no two subkeys of a key, and no two values of a key, may
// share a fold. RowSet's ON CONFLICT(key, fold) needs vals_by_name, so it cannot be used on a hive
// that is still being filled.
constexpr const char* kIndexes =
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, fold);"
    "CREATE UNIQUE INDEX IF NOT EXISTS vals_by_name ON vals(key, fold);"
    "CREATE INDEX IF NOT EXISTS vals_in_order ON vals(key, id);";

// Not copied: every statement here is stepped, and reset (CStatementScope),
// within the call whose argument the name is.
void BindName(sqlite3_stmt* s, int index, std::u16string_view name) {
  // Binding a null pointer would store NULL, which the name and class columns refuse; an empty
  // name has to be a blob of length zero.
  if (name.empty())
    sqlite3_bind_zeroblob(s, index, 0);
  else
    sqlite3_bind_blob(s, index, name.data(), static_cast<int>(name.size() * 2), SQLITE_STATIC);
}

// Writes each upper-cased unit with its high byte first, because SQLite compares blobs byte by
// byte. 'a' becomes 00 41 and U+0100 becomes 01 00, which sorts after it as it should; low byte
// first, 00 01 would come before 41 00.
void BindFold(sqlite3_stmt* s, int index, std::u16string_view name) {
  std::string bytes;
  bytes.reserve(name.size() * 2);
  for (WCHAR c : name) {
    WCHAR f = UpcaseUnit(c);
    bytes += static_cast<char>(f >> 8);
    bytes += static_cast<char>(f & 0xFF);
  }
  // The bytes are local to this call, so SQLite is told to copy them, unlike in BindName.
  if (bytes.empty())
    sqlite3_bind_zeroblob(s, index, 0);
  else
    sqlite3_bind_blob(s, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

// The hive table's version: 2 once every stored fold is the full case
// table's. Hives of version 1 were folded over Latin, Greek and Cyrillic
// only; their folds are made again once, so that a name written then is
// still found by any case now. A row whose new fold would clash with a
// sibling's keeps its old one (both stay readable by enumeration).
// Version 3 keeps each key's security descriptor (column `security`, the
// self-relative form; NULL for keys made before, which have the hive's
// default descriptor).
// Version 4 marks each key whose security closes it to ordinary accounts
// (column `closed`): such a key's values live in the hive's closed store,
// not here (see AttachClosedStore). `hive.sealed` is 1 once every key of an
// older file has been sorted so.
constexpr int kFoldVersion = 2;
// A writable opening raises lower versions to this one; a read-only opening accepts exactly this
// one.
constexpr int kHiveVersion = 4;

// Gives -1 when the table cannot be read or has no row. Upgrade then leaves the file alone, and a
// read-only opening is refused.
int StoredVersion(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT version FROM hive", -1, &s, nullptr) != SQLITE_OK) return -1;
  const int version = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
  sqlite3_finalize(s);
  return version;
}

// The select must give the id and then the name; the update takes the new fold as ?1 and the id as
// ?2.
int RefoldTable(sqlite3* db, const char* select, const char* update) {
  sqlite3_stmt* rows = nullptr;
  sqlite3_stmt* change = nullptr;
  int rc = sqlite3_prepare_v2(db, select, -1, &rows, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, update, -1, &change, nullptr);
  // rc does double duty: it is SQLITE_ROW after a row is read, and the update's SQLITE_DONE is
  // turned into SQLITE_OK so that the loop goes on. It ends with SQLITE_DONE when the rows run
  // out, or with the first error.
  while (rc == SQLITE_OK && (rc = sqlite3_step(rows)) == SQLITE_ROW) {
    const void* p = sqlite3_column_blob(rows, 1);
    std::u16string name(static_cast<std::size_t>(sqlite3_column_bytes(rows, 1) / 2), u'\0');
    if (p && !name.empty()) std::memcpy(name.data(), p, name.size() * 2);
    BindFold(change, 1, name);
    sqlite3_bind_int64(change, 2, sqlite3_column_int64(rows, 0));
    rc = sqlite3_step(change);
    sqlite3_reset(change);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  // Finalizing a null statement does nothing, so this also serves when one of the two could not be
  // prepared.
  sqlite3_finalize(rows);
  sqlite3_finalize(change);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool HasColumn(sqlite3* db, const char* table, const char* column) {
  sqlite3_stmt* s = nullptr;
  // The table's name becomes part of the SQL text and the column's is bound, so callers pass a
  // literal for the table.
  const std::string sql = std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = ?1";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_text(s, 1, column, -1, SQLITE_STATIC);
  const bool has = sqlite3_step(s) == SQLITE_ROW;
  sqlite3_finalize(s);
  return has;
}

// Runs inside MakeSchema's write transaction. A new file passes through here too: kTables gives it
// version 1, the refolding finds no rows to change, and the columns are there already, so just the
// version is raised. A version at or above the current one is left untouched.
int Upgrade(sqlite3* db) {
  const int version = StoredVersion(db);
  if (version < 0 || version >= kHiveVersion) return SQLITE_OK;
  int rc = SQLITE_OK;
  if (version < kFoldVersion) {
    rc =
        RefoldTable(db, "SELECT id, name FROM keys WHERE id != 1", "UPDATE OR IGNORE keys SET fold = ?1 WHERE id = ?2");
    if (rc == SQLITE_OK)
      rc = RefoldTable(db, "SELECT id, name FROM vals", "UPDATE OR IGNORE vals SET fold = ?1 WHERE id = ?2");
  }
  // CREATE TABLE IF NOT EXISTS does not add columns to a table that exists, so those that came
  // later are added one by one, each only if absent.
  if (rc == SQLITE_OK && !HasColumn(db, "keys", "security"))
    rc = sqlite3_exec(db, "ALTER TABLE keys ADD COLUMN security BLOB", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK && !HasColumn(db, "hive", "sealed"))
    rc = sqlite3_exec(db, "ALTER TABLE hive ADD COLUMN sealed INTEGER NOT NULL DEFAULT 0", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK && !HasColumn(db, "keys", "closed"))
    rc = sqlite3_exec(db, "ALTER TABLE keys ADD COLUMN closed INTEGER NOT NULL DEFAULT 0", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  // Written last, after each step has succeeded, so the number never promises folds or columns
  // that are not there.
  const std::string set = "UPDATE hive SET version = " + std::to_string(kHiveVersion);
  return sqlite3_exec(db, set.c_str(), nullptr, nullptr, nullptr);
}

// Two bytes make a unit and an odd byte at the end is dropped: 5 bytes give 2 units, and 4 bytes
// are copied. NULL and an empty blob both give an empty string.
std::u16string ColumnName(sqlite3_stmt* s, int column) {
  const void* p = sqlite3_column_blob(s, column);
  int n = sqlite3_column_bytes(s, column);
  std::u16string out(static_cast<std::size_t>(n / 2), u'\0');
  if (p && n >= 2) std::memcpy(out.data(), p, out.size() * 2);
  return out;
}

// SQLite gives a null pointer for an empty blob as well as for NULL, so both come back as an empty
// vector. A caller that must tell them apart looks at the column's type, as Security does.
std::vector<BYTE> ColumnBytes(sqlite3_stmt* s, int column) {
  const BYTE* p = static_cast<const BYTE*>(sqlite3_column_blob(s, column));
  int n = sqlite3_column_bytes(s, column);
  return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
}

// Resets a statement when the scope ends, so a cached statement never keeps
// a read snapshot open.
struct CStatementScope {
  sqlite3_stmt* s;
  ~CStatementScope() {
    if (s) {
      sqlite3_reset(s);
      // BindName hands SQLite pointers into the caller's memory. Clearing them here means that a
      // cached statement does not keep such a pointer after the call.
      sqlite3_clear_bindings(s);
    }
  }
};

}  // namespace

ULONGLONG CurrentFileTime() { return win::host::FileTimeNow(); }

// The low byte is the primary code, so extended codes fall into the same cases:
// SQLITE_BUSY_SNAPSHOT, 517, gives 5, SQLITE_BUSY. ROW and DONE both count as success, so a caller
// that needs one of the two tests for it before coming here.
LSTATUS FromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
      return ERROR_BUSY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

// Opens the file, restricts what its schema may do, and then takes one of two ways: a read-only
// hive is only checked for its version, a writable one is switched to the write-ahead log and
// brought up to the current tables. The result is handed out only at the end; on an earlier return
// the destructor closes the connection.
LSTATUS CHive::Open(const std::filesystem::path& file, bool create, std::shared_ptr<CHive>* out) {
  std::error_code ec;
  if (!create && !std::filesystem::exists(file, ec)) return ERROR_FILE_NOT_FOUND;
  // A hive file of keys this account may not read is closed to it.
  if (std::filesystem::exists(file, ec) && ::access(file.c_str(), R_OK) != 0 && errno == EACCES)
    return ERROR_ACCESS_DENIED;
  // An error here is not looked at, since opening the file below fails if the folder is not there.
  if (create) std::filesystem::create_directories(file.parent_path(), ec);
  std::shared_ptr<CHive> hive(new CHive);
  hive->file_ = file;
  // A hive this account may read but not write (the machine's, to an
  // ordinary account) is opened for reading only: SQLite then reads the
  // write-ahead log without writing its index, which is not this account's.
  const bool read_only = std::filesystem::exists(file, ec) && ::access(file.c_str(), W_OK) != 0;
  // NOMUTEX leaves out SQLite's own lock on the connection; the hive's mutex, held from Begin to
  // End, keeps threads apart instead. A file that does not exist yet does not count as read-only,
  // so it can still be created.
  int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX |
              (create && !read_only ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(file.c_str(), &hive->db_, flags, nullptr);
  if (rc != SQLITE_OK) return FromSqlite(rc);
  // An account's own hive is a file that account may write as it likes,
  // and root opens it: the file's schema is outside input. Its triggers and
  // views never run (the hive has neither), functions in it do nothing
  // but compute, and the file's own structures are never written directly.
  sqlite3_db_config(hive->db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(hive->db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(hive->db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(hive->db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_busy_timeout(hive->db_, kBusyTimeoutMs);
  if (read_only) {
    // Made and kept up to date by the accounts that write it (which keep
    // the log files that a reader needs, see below).
    const int version = StoredVersion(hive->db_);
    if (version < 0) return ERROR_ACCESS_DENIED;
    // A read-only connection cannot upgrade the tables, and the queries here name columns that
    // another version may not have.
    if (version != kHiveVersion) return ERROR_REGISTRY_CORRUPT;
    hive->Finish();
    *out = std::move(hive);
    return ERROR_SUCCESS;
  }
  // Switching to WAL needs a moment without other connections' locks.
  for (int attempt = 0;; ++attempt) {
    rc = sqlite3_exec(hive->db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (!Transient(rc) || attempt >= kBusyRetries) break;
  }
  if (rc != SQLITE_OK) return FromSqlite(rc);
  // The log and its index stay when the last writer closes: an account that
  // may only read cannot make them, and cannot read the hive without them.
  int persist = 1;
  sqlite3_file_control(hive->db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  // Commits are written to the log without each being forced to disk. A power cut may cost the
  // latest ones, but the hive stays consistent.
  sqlite3_exec(hive->db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  // Deleted keys and values leave no bytes behind in the file (secrets moved out included).
  sqlite3_exec(hive->db_, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);
  if (LSTATUS status = hive->MakeSchema(true); status != ERROR_SUCCESS) return status;
  hive->Finish();
  *out = std::move(hive);
  return ERROR_SUCCESS;
}

// Runs at each writable opening and changes nothing in a hive that is complete. Tables, upgrade
// and root key are one transaction: a return before the Commit rolls back through the destructor.
// OpenToFill passes false to put off the indexes.
LSTATUS CHive::MakeSchema(bool indexes) {
  CHiveTransaction schema(*this, true);
  if (schema.Status() != ERROR_SUCCESS) return schema.Status();
  int rc = sqlite3_exec(db_, kTables, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK && indexes) rc = sqlite3_exec(db_, kIndexes, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = Upgrade(db_);
  if (rc != SQLITE_OK) return FromSqlite(rc);
  // The root key has the fixed id 1 and a NULL parent. It is inserted only where absent, so an
  // existing hive keeps its root's last-write time.
  sqlite3_stmt* s = Prepare(
      "INSERT INTO keys(id, parent, name, fold, last_write) SELECT 1, NULL, x'', x'', ?1"
      " WHERE NOT EXISTS (SELECT 1 FROM keys WHERE id = 1)");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  {
    CStatementScope scope{s};
    sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(CurrentFileTime()));
    rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) return FromSqlite(rc);
  }
  return schema.Commit();
}

// Remembers which file on disk the connection belongs to, for StillCurrent. It is called once the
// file is known to exist.
void CHive::Finish() {
  struct stat st {};
  if (::stat(file_.c_str(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

CHive::~CHive() {
  // Statements go first: with some left over, sqlite3_close_v2 would keep the connection open
  // until they are finalized.
  for (auto& [sql, s] : statements_) sqlite3_finalize(s);
  if (db_) sqlite3_close_v2(db_);
}

// An open connection stays with the old file when the path is deleted or another file is renamed
// over it. Comparing device and inode notices both, where the path alone would still look right.
bool CHive::StillCurrent() const {
  struct stat st {};
  return ::stat(file_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

// Keeps statements for the life of the connection and hands out the same one for the same SQL. A
// caller therefore has to reset it before anything asks for that SQL again, which is what
// CStatementScope does, and must not step it while an outer loop is still reading from it.
sqlite3_stmt* CHive::Prepare(const char* sql) {
  for (auto& [text, s] : statements_)
    if (text == sql) return s;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) return nullptr;
  statements_.emplace_back(sql, s);
  return s;
}

// For statements without arguments, such as BEGIN and COMMIT. It resets at once and turns
// SQLITE_DONE into SQLITE_OK, so the retry loops can compare with one success code.
int CHive::Run(const char* sql) {
  sqlite3_stmt* s = Prepare(sql);
  if (!s) return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Takes the hive's mutex and, on success, leaves it locked until the matching End; each failing
// way out unlocks it first. The mutex is recursive, so the same thread can begin again inside,
// which only raises depth_. A read may be nested in a write, but not a write in a read.
LSTATUS CHive::Begin(bool write) {
  mutex_.lock();
  if (depth_ > 0) {
    if (write && !write_) {  // a read transaction cannot grow into a write one safely
      mutex_.unlock();
      return ERROR_INVALID_FUNCTION;
    }
    ++depth_;
    return ERROR_SUCCESS;
  }
  int rc;
  for (int attempt = 0;; ++attempt) {
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here, where it can
    // be repeated, and not at a change halfway through.
    rc = Run(write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (!Transient(rc) || attempt >= kBusyRetries) break;
  }
  if (rc != SQLITE_OK) {
    mutex_.unlock();
    return FromSqlite(rc);
  }
  if (closed_store_) {
    // The closed store follows in the same mode, so the pair is either open together or not at
    // all. If it cannot begin, this file's transaction is undone before the mutex is released.
    if (LSTATUS status = closed_store_->Begin(write); status != ERROR_SUCCESS) {
      Run("ROLLBACK");
      mutex_.unlock();
      return status;
    }
  }
  depth_ = 1;
  write_ = write;
  doomed_ = false;
  scrub_ = false;
  // Zero means that the change counter has not been raised in this transaction; Touch raises it at
  // the first change.
  stamp_ = 0;
  return ERROR_SUCCESS;
}

namespace {

// One observer for the whole process, made at first use, so it does not depend on the order in
// which global objects are set up.
std::function<void()>& CommitObserver() {
  static std::function<void()> observer;
  return observer;
}

}  // namespace

void CHive::SetCommitObserver(std::function<void()> observer) { CommitObserver() = std::move(observer); }

// Only the outermost End touches the files; an inner one just lowers depth_. An inner end without
// commit sets doomed_, and then the outer one rolls everything back and reports
// ERROR_REGISTRY_IO_FAILED even if it asked to commit. Success from an inner commit therefore does
// not mean that anything is on disk yet.
LSTATUS CHive::End(bool commit) {
  LSTATUS status = ERROR_SUCCESS;
  if (!commit) doomed_ = true;
  if (--depth_ == 0) {
    // The closed store first: a value moving into it is never gone from
    // both files.
    if (closed_store_) {
      const LSTATUS stored = closed_store_->End(!doomed_);
      // If the store could not commit, this file must not either: its rows may already have been
      // removed in favour of the store's.
      if (!doomed_ && stored != ERROR_SUCCESS) {
        doomed_ = true;
        if (commit) status = stored;
      }
    }
    if (doomed_) {
      Run("ROLLBACK");
      if (commit && status == ERROR_SUCCESS) status = ERROR_REGISTRY_IO_FAILED;  // a nested part failed
    } else {
      int rc;
      for (int attempt = 0;; ++attempt) {
        rc = Run("COMMIT");
        if (!Transient(rc) || attempt >= kBusyRetries) break;
      }
      if (rc != SQLITE_OK) {
        // Ends the transaction after a failed commit, so that the next Begin does not find one
        // still open.
        Run("ROLLBACK");
        status = FromSqlite(rc);
      } else if (write_) {
        // Values moved out of this file: their old pages leave the log too
        // (as far as no reader holds them; the next checkpoint takes the rest).
        if (scrub_) sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        // Called after outermost write commits only, with the mutex still held. A hive that serves
        // as a closed store stays silent, so a commit that covers both files is told once.
        if (auto& observer = CommitObserver(); observer && !store_) observer();
      }
    }
  }
  mutex_.unlock();
  return status;
}

CHiveTransaction::CHiveTransaction(CHive& hive, bool write) : hive_(hive) {
  status_ = hive_.Begin(write);
  open_ = status_ == ERROR_SUCCESS;
}

// Leaving the scope without Commit rolls back. This goes for reads too: harmless on their own, but
// a read nested in a write transaction and left without Commit dooms the outer one.
CHiveTransaction::~CHiveTransaction() {
  if (open_) hive_.End(false);
}

// Can succeed once. If Begin failed, its status is given again; a second call gives
// ERROR_INVALID_FUNCTION.
LSTATUS CHiveTransaction::Commit() {
  if (!open_) return status_ != ERROR_SUCCESS ? status_ : ERROR_INVALID_FUNCTION;
  // Cleared before End, so the destructor does not end the transaction a second time, whatever End
  // returns.
  open_ = false;
  return hive_.End(true);
}

// Must run inside a write transaction. The first call raises the hive's counter and keeps the
// result in stamp_; later calls reuse it. With the counter at 41, a transaction that creates a key
// and sets two values marks the rows with 42.
LSTATUS CHive::Touch(KeyId key, EChange change) {
  // Plain statements only: RETURNING and recursive queries would build a
  // temporary table on every change.
  if (stamp_ == 0) {
    sqlite3_stmt* bump = Prepare("UPDATE hive SET stamp = stamp + 1");
    sqlite3_stmt* read = Prepare("SELECT stamp FROM hive");
    if (!bump || !read) return ERROR_REGISTRY_IO_FAILED;
    {
      CStatementScope scope{bump};
      if (int rc = sqlite3_step(bump); rc != SQLITE_DONE) return FromSqlite(rc);
    }
    CStatementScope scope{read};
    int rc = sqlite3_step(read);
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    stamp_ = sqlite3_column_int64(read, 0);
  }
  const bool names = change == EChange::kSubKeys;
  // A change marks either the value stamps or the name stamps, so someone watching only one kind
  // is not disturbed by the other. The key's last-write time moves with both.
  sqlite3_stmt* self =
      Prepare(names ? "UPDATE keys SET name_stamp = ?1, tree_name_stamp = ?1, last_write = ?2 WHERE id = ?3"
                    : "UPDATE keys SET value_stamp = ?1, tree_value_stamp = ?1, last_write = ?2 WHERE id = ?3");
  if (!self) return ERROR_REGISTRY_IO_FAILED;
  {
    CStatementScope scope{self};
    sqlite3_bind_int64(self, 1, stamp_);
    sqlite3_bind_int64(self, 2, static_cast<sqlite3_int64>(CurrentFileTime()));
    sqlite3_bind_int64(self, 3, key);
    if (int rc = sqlite3_step(self); rc != SQLITE_DONE) return FromSqlite(rc);
  }
  // Every ancestor's subtree stamp, walking up to the root.
  sqlite3_stmt* up = Prepare(names ? "UPDATE keys SET tree_name_stamp = ?2 WHERE id = ?1"
                                   : "UPDATE keys SET tree_value_stamp = ?2 WHERE id = ?1");
  if (!up) return ERROR_REGISTRY_IO_FAILED;
  KeyId at = 0;
  // The update above also ends well when no row has this id; it is ParentOf that reports
  // ERROR_KEY_DELETED for a key that is gone.
  if (LSTATUS status = ParentOf(key, &at); status != ERROR_SUCCESS) return status;
  // The bound ends the walk even if the parents in a file form a circle.
  for (int depth = 0; at != 0 && depth < 4096; ++depth) {
    {
      CStatementScope scope{up};
      sqlite3_bind_int64(up, 1, at);
      sqlite3_bind_int64(up, 2, stamp_);
      if (int rc = sqlite3_step(up); rc != SQLITE_DONE) return FromSqlite(rc);
    }
    if (LSTATUS status = ParentOf(at, &at); status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

// Finds the name in any case, as the fold is compared. It does not look whether the parent itself
// exists: a deleted parent gives ERROR_FILE_NOT_FOUND like a missing child.
LSTATUS CHive::Child(KeyId parent, std::u16string_view name, KeyId* child) {
  sqlite3_stmt* s = Prepare("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, parent);
  BindFold(s, 2, name);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    *child = sqlite3_column_int64(s, 0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : FromSqlite(rc);
}

// Opens the child if it exists and creates it otherwise. The limits on name and depth are tested
// for a new key only, so a key that already lies beyond them can still be opened.
LSTATUS CHive::CreateChild(KeyId parent, std::u16string_view name, std::u16string_view klass, KeyId* child,
                           bool* created) {
  LSTATUS status = Child(parent, name, child);
  if (status != ERROR_FILE_NOT_FOUND) {
    if (created) *created = false;
    return status;
  }
  if (name.empty() || name.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
  std::size_t depth = 0;
  // Besides the depth, this tells whether the parent is still there: a deleted one gives
  // ERROR_KEY_DELETED, and no row without a parent is made.
  if (status = DepthOf(parent, &depth); status != ERROR_SUCCESS) return status;
  // The root has depth 0, so a parent that lies exactly at the limit can have no further children.
  if (depth + 1 > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  // Has to come before the insert, because it sets stamp_, which the new row takes for all four of
  // its stamps.
  if (status = Touch(parent, EChange::kSubKeys); status != ERROR_SUCCESS) return status;
  sqlite3_stmt* s = Prepare(
      "INSERT INTO keys(parent, name, fold, class, last_write, value_stamp, name_stamp, tree_value_stamp,"
      " tree_name_stamp) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?6, ?6, ?6)");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, parent);
  BindName(s, 2, name);
  BindFold(s, 3, name);
  BindName(s, 4, klass);
  sqlite3_bind_int64(s, 5, static_cast<sqlite3_int64>(CurrentFileTime()));
  sqlite3_bind_int64(s, 6, stamp_);
  if (int rc = sqlite3_step(s); rc != SQLITE_DONE) return FromSqlite(rc);
  *child = sqlite3_last_insert_rowid(db_);
  if (created) *created = true;
  return ERROR_SUCCESS;
}

// Tells a deleted key from one without content. A query for its subkeys or values would just give
// no rows in both cases.
LSTATUS CHive::CheckKey(KeyId key) {
  sqlite3_stmt* s = Prepare("SELECT 1 FROM keys WHERE id = ?1");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc);
}

LSTATUS CHive::Info(KeyId key, CKeyInfo* info) {
  sqlite3_stmt* s = Prepare("SELECT name, class, last_write FROM keys WHERE id = ?1");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc);
  info->name = ColumnName(s, 0);
  info->klass = ColumnName(s, 1);
  info->last_write = static_cast<ULONGLONG>(sqlite3_column_int64(s, 2));
  return ERROR_SUCCESS;
}

// The subkeys are counted in this file, the values in whichever file holds them. Name and class
// lengths are in UTF-16 units: a name blob of 14 bytes counts as 7.
LSTATUS CHive::Counts(KeyId key, CKeyCounts* counts) {
  if (LSTATUS status = CheckKey(key); status != ERROR_SUCCESS) return status;
  if (LSTATUS status = ThreeCounts("SELECT count(*), ifnull(max(length(name)), 0) / 2,"
                                   " ifnull(max(length(class)), 0) / 2 FROM keys WHERE parent = ?1",
                                   key, &counts->sub_keys, &counts->max_sub_key_len, &counts->max_class_len);
      status != ERROR_SUCCESS)
    return status;
  CHive* store = nullptr;
  if (LSTATUS status = ValueStore(key, &store); status != ERROR_SUCCESS) return status;
  return store->RowCounts(key, counts);
}

// Ordering by fold gives the case-blind order of names, which the merge in ReadSubKeys relies on.
LSTATUS CHive::SubKeys(KeyId key, std::vector<CKeyInfo>* keys) {
  keys->clear();
  if (LSTATUS status = CheckKey(key); status != ERROR_SUCCESS) return status;
  sqlite3_stmt* s = Prepare("SELECT name, class, last_write FROM keys WHERE parent = ?1 ORDER BY fold");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW)
    keys->push_back(CKeyInfo{ColumnName(s, 0), ColumnName(s, 1), static_cast<ULONGLONG>(sqlite3_column_int64(s, 2))});
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

// Reads one entry without the full list; an index past the end gives ERROR_NO_MORE_ITEMS.
// DeleteKey uses index 0 to learn whether there are subkeys at all.
LSTATUS CHive::SubKeyAt(KeyId key, DWORD index, CKeyInfo* info) {
  if (LSTATUS status = CheckKey(key); status != ERROR_SUCCESS) return status;
  sqlite3_stmt* s =
      Prepare("SELECT name, class, last_write FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  sqlite3_bind_int64(s, 2, index);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *info = CKeyInfo{ColumnName(s, 0), ColumnName(s, 1), static_cast<ULONGLONG>(sqlite3_column_int64(s, 2))};
  return ERROR_SUCCESS;
}

LSTATUS CHive::DepthOf(KeyId key, std::size_t* depth) {
  // Up to the root, never further than a key may lie: a deeper one (from a
  // hive written before keys were limited) counts as one past the limit.
  *depth = 0;
  // The root gives 0 and its direct subkey 1. The condition lets the count reach kMaxKeyDepth + 1
  // and no further, which also ends a walk through parents that form a circle.
  for (KeyId at = key; *depth <= kMaxKeyDepth; ++*depth) {
    KeyId parent = 0;
    if (LSTATUS status = ParentOf(at, &parent); status != ERROR_SUCCESS) return status;
    if (parent == 0) return ERROR_SUCCESS;
    at = parent;
  }
  return ERROR_SUCCESS;
}

// Gives 0 for the root, whose parent is NULL. SQLite hands out ids from 1, so 0 does not collide
// with a key.
LSTATUS CHive::ParentOf(KeyId key, KeyId* parent) {
  sqlite3_stmt* s = Prepare("SELECT parent FROM keys WHERE id = ?1");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc);
  *parent = sqlite3_column_type(s, 0) == SQLITE_NULL ? 0 : sqlite3_column_int64(s, 0);
  return ERROR_SUCCESS;
}

// Deletes only a key without subkeys; one that has any is refused with ERROR_ACCESS_DENIED. The
// deletion itself is left to DeleteTree.
LSTATUS CHive::DeleteKey(KeyId key) {
  KeyId parent = 0;
  if (LSTATUS status = ParentOf(key, &parent); status != ERROR_SUCCESS) return status;
  if (parent == 0) return ERROR_ACCESS_DENIED;  // a hive's root stays
  CKeyInfo first;
  LSTATUS status = SubKeyAt(key, 0, &first);
  if (status == ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
  if (status != ERROR_NO_MORE_ITEMS) return status;
  return DeleteTree(key);
}

LSTATUS CHive::DeleteTree(KeyId key) {
  KeyId parent = 0;
  if (LSTATUS status = ParentOf(key, &parent); status != ERROR_SUCCESS) return status;
  if (parent == 0) return ERROR_ACCESS_DENIED;
  // Marked while the tree still exists. The stamps that have to move are the parent's and those
  // above it, as the deleted rows take theirs along.
  if (LSTATUS status = Touch(parent, EChange::kSubKeys); status != ERROR_SUCCESS) return status;
  // The subtree's ids, breadth first, then its rows.
  std::vector<KeyId> ids{key};
  sqlite3_stmt* children = Prepare("SELECT id FROM keys WHERE parent = ?1");
  sqlite3_stmt* drop_values = Prepare("DELETE FROM vals WHERE key = ?1");
  sqlite3_stmt* drop_key = Prepare("DELETE FROM keys WHERE id = ?1");
  if (!children || !drop_values || !drop_key) return ERROR_REGISTRY_IO_FAILED;
  // The list grows while it is walked, hence the index and not an iterator. If key 5 has the
  // subkeys 6 and 7, and 6 has 8, ids becomes 5, 6, 7, 8.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    CStatementScope scope{children};
    sqlite3_bind_int64(children, 1, ids[i]);
    int rc;
    while ((rc = sqlite3_step(children)) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(children, 0));
    if (rc != SQLITE_DONE) return FromSqlite(rc);
  }
  for (KeyId id : ids) {
    for (sqlite3_stmt* s : {drop_values, drop_key}) {
      CStatementScope scope{s};
      sqlite3_bind_int64(s, 1, id);
      if (int rc = sqlite3_step(s); rc != SQLITE_DONE) return FromSqlite(rc);
    }
    // Done for each id, not only for closed keys, because a key that was opened again may still
    // have rows in the store.
    if (closed_store_)
      if (LSTATUS status = closed_store_->RowDeleteAll(id); status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

LSTATUS CHive::IsClosed(KeyId key, bool* closed) {
  sqlite3_stmt* s = Prepare("SELECT closed FROM keys WHERE id = ?1");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc);
  *closed = sqlite3_column_int64(s, 0) != 0;
  return ERROR_SUCCESS;
}

// Decides which file holds a key's values. The pointer belongs to this hive and is not to be kept.
// Without an attached store, the values of a closed key answer ERROR_ACCESS_DENIED, while the key
// itself can still be found and listed.
LSTATUS CHive::ValueStore(KeyId key, CHive** store) {
  bool closed = false;
  if (LSTATUS status = IsClosed(key, &closed); status != ERROR_SUCCESS) return status;
  if (!closed) {
    *store = this;
    return ERROR_SUCCESS;
  }
  if (!closed_store_) return ERROR_ACCESS_DENIED;
  *store = closed_store_.get();
  return ERROR_SUCCESS;
}

// The value methods share this pattern: ValueStore picks the hive, and the Row method runs on that
// hive's own table under the same key id. Begin has already opened the store's transaction along
// with this one.
LSTATUS CHive::GetValue(KeyId key, std::u16string_view name, CValue* value) {
  CHive* store = nullptr;
  if (LSTATUS status = ValueStore(key, &store); status != ERROR_SUCCESS) return status;
  return store->RowGet(key, name, value);
}

LSTATUS CHive::SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, std::size_t size) {
  if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  // SQLite takes the length as an int, so anything larger than that is turned away before it is
  // narrowed.
  if (size > 0x7FFFFFFF) return ERROR_INVALID_PARAMETER;
  CHive* store = nullptr;
  if (LSTATUS status = ValueStore(key, &store); status != ERROR_SUCCESS) return status;
  // The stamps are kept in this file even when the value goes to the store, so watchers of a
  // closed key still see it change.
  if (LSTATUS status = Touch(key, EChange::kValues); status != ERROR_SUCCESS) return status;
  return store->RowSet(key, name, type, data, size);
}

LSTATUS CHive::DeleteValue(KeyId key, std::u16string_view name) {
  CHive* store = nullptr;
  if (LSTATUS status = ValueStore(key, &store); status != ERROR_SUCCESS) return status;
  // Deleted first and marked after: a name that is not there returns ERROR_FILE_NOT_FOUND without
  // moving a stamp.
  if (LSTATUS status = store->RowDelete(key, name); status != ERROR_SUCCESS) return status;
  return Touch(key, EChange::kValues);
}

LSTATUS CHive::Values(KeyId key, std::vector<CValue>* values) {
  values->clear();
  CHive* store = nullptr;
  if (LSTATUS status = ValueStore(key, &store); status != ERROR_SUCCESS) return status;
  return store->RowList(key, values);
}

LSTATUS CHive::RowGet(KeyId key, std::u16string_view name, CValue* value) {
  sqlite3_stmt* s = Prepare("SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  BindFold(s, 2, name);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    value->name = ColumnName(s, 0);
    value->type = static_cast<DWORD>(sqlite3_column_int64(s, 1));
    value->data = ColumnBytes(s, 2);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : FromSqlite(rc);
}

// Works on this hive's own table and moves no stamp; SetValue does that before calling it.
LSTATUS CHive::RowSet(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, std::size_t size) {
  // An existing value keeps its place in the enumeration and its name's case.
  sqlite3_stmt* s = Prepare(
      "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
      " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  BindName(s, 2, name);
  BindFold(s, 3, name);
  sqlite3_bind_int64(s, 4, type);
  // Empty data is stored as a blob of length zero, because the data column refuses NULL.
  if (size == 0 || !data)
    sqlite3_bind_zeroblob(s, 5, 0);
  else
    sqlite3_bind_blob(s, 5, data, static_cast<int>(size), SQLITE_TRANSIENT);
  int rc = sqlite3_step(s);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

LSTATUS CHive::RowDelete(KeyId key, std::u16string_view name) {
  sqlite3_stmt* s = Prepare("DELETE FROM vals WHERE key = ?1 AND fold = ?2");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  BindFold(s, 2, name);
  if (int rc = sqlite3_step(s); rc != SQLITE_DONE) return FromSqlite(rc);
  // A DELETE that matches nothing also ends with SQLITE_DONE; only the count of changed rows shows
  // that the name was missing.
  return sqlite3_changes(db_) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

// Having no rows to delete is a success here, so it can be called without first looking whether
// the key has any.
LSTATUS CHive::RowDeleteAll(KeyId key) {
  sqlite3_stmt* s = Prepare("DELETE FROM vals WHERE key = ?1");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  int rc = sqlite3_step(s);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

LSTATUS CHive::RowList(KeyId key, std::vector<CValue>* values) {
  values->clear();
  sqlite3_stmt* s = Prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW)
    values->push_back(CValue{ColumnName(s, 0), static_cast<DWORD>(sqlite3_column_int64(s, 1)), ColumnBytes(s, 2)});
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

// Names are halved to UTF-16 units, but the data length stays in bytes.
LSTATUS CHive::RowCounts(KeyId key, CKeyCounts* counts) {
  return ThreeCounts(
      "SELECT count(*), ifnull(max(length(name)), 0) / 2, ifnull(max(length(data)), 0)"
      " FROM vals WHERE key = ?1",
      key, &counts->values, &counts->max_value_name_len, &counts->max_value_len);
}

// The query must take the key as ?1 and give three numbers. An aggregate without GROUP BY gives a
// row even for an empty table, so anything but a row here is an error.
LSTATUS CHive::ThreeCounts(const char* sql, KeyId key, DWORD* first, DWORD* second, DWORD* third) {
  sqlite3_stmt* s = Prepare(sql);
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *first = static_cast<DWORD>(sqlite3_column_int64(s, 0));
  *second = static_cast<DWORD>(sqlite3_column_int64(s, 1));
  *third = static_cast<DWORD>(sqlite3_column_int64(s, 2));
  return ERROR_SUCCESS;
}

// An empty descriptor stands for the hive's default one. Without a rule no key counts as closed.
bool CHive::RuleCloses(const std::vector<BYTE>& descriptor) const {
  return closed_rule_ && closed_rule_(descriptor.empty() ? default_security_ : descriptor);
}

// Moves a key's values from this file to the store and marks the key. Both files are changed under
// one Begin and End pair, which commits the store first; if this file's commit then fails, the
// values are still here and the store's copies are found as stray at a later attach.
LSTATUS CHive::CloseValues(KeyId key) {
  if (!closed_store_) return ERROR_ACCESS_DENIED;
  std::vector<CValue> values;
  if (LSTATUS status = RowList(key, &values); status != ERROR_SUCCESS) return status;
  // Whatever an earlier closing of the key left in the store is not its value now.
  if (LSTATUS status = closed_store_->RowDeleteAll(key); status != ERROR_SUCCESS) return status;
  for (const CValue& v : values)
    if (LSTATUS status = closed_store_->RowSet(key, v.name, v.type, v.data.data(), v.data.size());
        status != ERROR_SUCCESS)
      return status;
  if (LSTATUS status = RowDeleteAll(key); status != ERROR_SUCCESS) return status;
  sqlite3_stmt* s = Prepare("UPDATE keys SET closed = 1 WHERE id = ?1");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  if (int rc = sqlite3_step(s); rc != SQLITE_DONE) return FromSqlite(rc);
  // Asks End to empty the log after the commit, which is only worth doing if there were values to
  // move.
  if (!values.empty()) scrub_ = true;
  return ERROR_SUCCESS;
}

// The store's rows stay until the next attach: the store commits first, so
// removing them now could lose the values if this file's commit never came.
LSTATUS CHive::OpenValues(KeyId key) {
  // Without the store the values cannot be read, and marking the key open would make it look
  // empty.
  if (!closed_store_) return ERROR_ACCESS_DENIED;
  std::vector<CValue> values;
  if (LSTATUS status = closed_store_->RowList(key, &values); status != ERROR_SUCCESS) return status;
  for (const CValue& v : values)
    if (LSTATUS status = RowSet(key, v.name, v.type, v.data.data(), v.data.size()); status != ERROR_SUCCESS)
      return status;
  sqlite3_stmt* s = Prepare("UPDATE keys SET closed = 0 WHERE id = ?1");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  int rc = sqlite3_step(s);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

// A row in the store is stray if its key has been deleted or is not closed. OpenValues leaves such
// rows, and so does a commit that reached the store but not this file.
LSTATUS CHive::StrayClosedRows(std::vector<KeyId>* stray) {
  stray->clear();
  std::vector<KeyId> keys;
  {
    sqlite3_stmt* s = closed_store_->Prepare("SELECT DISTINCT key FROM vals");
    if (!s) return ERROR_REGISTRY_IO_FAILED;
    CStatementScope scope{s};
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) keys.push_back(sqlite3_column_int64(s, 0));
    if (rc != SQLITE_DONE) return FromSqlite(rc);
  }
  for (KeyId key : keys) {
    bool closed = false;
    const LSTATUS status = IsClosed(key, &closed);
    // A deleted key is an expected answer here and makes the row stray; only other failures end
    // the search.
    if (status != ERROR_SUCCESS && status != ERROR_KEY_DELETED) return status;
    if (status == ERROR_KEY_DELETED || !closed) stray->push_back(key);
  }
  return ERROR_SUCCESS;
}

LSTATUS CHive::SealedState(bool* sealed) {
  sqlite3_stmt* s = Prepare("SELECT sealed FROM hive");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *sealed = sqlite3_column_int64(s, 0) != 0;
  return ERROR_SUCCESS;
}

// A file from before: every key whose security closes it gives up its values.
LSTATUS CHive::Seal() {
  std::vector<KeyId> closing;
  {
    // Only open keys with a descriptor of their own are looked at. The ids are collected first and
    // closed after the statement has been reset, since closing changes the table that is being
    // read.
    sqlite3_stmt* s = Prepare("SELECT id, security FROM keys WHERE closed = 0 AND security IS NOT NULL");
    if (!s) return ERROR_REGISTRY_IO_FAILED;
    CStatementScope scope{s};
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
      if (RuleCloses(ColumnBytes(s, 1))) closing.push_back(sqlite3_column_int64(s, 0));
    if (rc != SQLITE_DONE) return FromSqlite(rc);
  }
  for (KeyId key : closing)
    if (LSTATUS status = CloseValues(key); status != ERROR_SUCCESS) return status;
  // Set in the same transaction as the moves, so a sealing that was cut short begins again at the
  // next attach.
  return FromSqlite(sqlite3_exec(db_, "UPDATE hive SET sealed = 1", nullptr, nullptr, nullptr));
}

LSTATUS CHive::AttachClosedStore(std::shared_ptr<CHive> store) {
  store->store_ = true;
  // Attached before the transactions below, so that their Begin opens the store together with this
  // file.
  closed_store_ = std::move(store);
  // Most openings find nothing to do, and take no write lock for it.
  bool sealed = false;
  std::vector<KeyId> stray;
  LSTATUS status;
  {
    CHiveTransaction look(*this, false);
    status = look.Status();
    if (status == ERROR_SUCCESS) status = SealedState(&sealed);
    if (status == ERROR_SUCCESS) status = StrayClosedRows(&stray);
  }
  if (status == ERROR_SUCCESS && (!sealed || !stray.empty())) {
    CHiveTransaction txn(*this, true);
    status = txn.Status();
    // Read again under the write lock, because another process may have sealed the hive since the
    // first look. The stray rows are listed again for the same reason, and because sealing may
    // have changed which keys are closed.
    if (status == ERROR_SUCCESS) status = SealedState(&sealed);
    if (status == ERROR_SUCCESS && !sealed) status = Seal();
    if (status == ERROR_SUCCESS) status = StrayClosedRows(&stray);
    for (KeyId key : stray)
      if (status == ERROR_SUCCESS) status = closed_store_->RowDeleteAll(key);
    if (status == ERROR_SUCCESS) status = txn.Commit();
  }
  // Done only after both transactions have ended, because End still needs the store that Begin
  // opened. Once detached, closed keys refuse their values.
  if (status != ERROR_SUCCESS) closed_store_.reset();
  return status;
}

// Copies the log into the hive file and cuts the log to nothing, as far as other connections
// allow. The outcome is not reported.
void CHive::Checkpoint() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

namespace {

// Sets the journal mode; SQLite answers the mode it is in, which stays
// the old one where it cannot change.
LSTATUS SetJournalMode(sqlite3* db, const char* sql, const char* wanted) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  if (rc != SQLITE_OK) return FromSqlite(rc);
  rc = sqlite3_step(s);
  const unsigned char* mode = rc == SQLITE_ROW ? sqlite3_column_text(s, 0) : nullptr;
  // The text belongs to the statement, so it is compared before the statement is finalized.
  const bool set = mode && std::strcmp(reinterpret_cast<const char*>(mode), wanted) == 0;
  sqlite3_finalize(s);
  // A row naming another mode means that SQLite stayed where it was, which is given as ERROR_BUSY.
  return set ? ERROR_SUCCESS : rc == SQLITE_ROW ? ERROR_BUSY : FromSqlite(rc);
}

}  // namespace

// For filling a hive in bulk from a file that exists already, as no create flag is given. Without
// a journal SQLite cannot roll back, so a file whose filling failed is not a usable hive.
// EndFilling has to follow before the hive is used normally.
LSTATUS CHive::OpenToFill(const std::filesystem::path& file, std::shared_ptr<CHive>* out) {
  std::shared_ptr<CHive> hive(new CHive);
  hive->file_ = file;
  int rc = sqlite3_open_v2(file.c_str(), &hive->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return FromSqlite(rc);
  if (LSTATUS status = SetJournalMode(hive->db_, "PRAGMA journal_mode=OFF", "off"); status != ERROR_SUCCESS)
    return status;
  // The page size must be set before the tables are made, since it takes effect only while the
  // file is empty. A negative cache size is in KiB: 131072 KiB are 128 MiB.
  for (const char* sql : {"PRAGMA page_size=16384", "PRAGMA synchronous=OFF", "PRAGMA cache_size=-131072"})
    if (rc = sqlite3_exec(hive->db_, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) return FromSqlite(rc);
  if (LSTATUS status = hive->MakeSchema(false); status != ERROR_SUCCESS) return status;
  hive->Finish();
  *out = std::move(hive);
  return ERROR_SUCCESS;
}

// Turns a filled hive into a normal one: it builds the indexes, puts back the everyday settings
// and switches to the write-ahead log. The mutex is held throughout; it is recursive, so the
// transactions inside can take it again.
LSTATUS CHive::EndFilling() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  {
    // Built from the rows at once, which costs less than keeping them up
    // to date row by row.
    CHiveTransaction indexes(*this, true);
    if (indexes.Status() != ERROR_SUCCESS) return indexes.Status();
    if (int rc = sqlite3_exec(db_, kIndexes, nullptr, nullptr, nullptr); rc != SQLITE_OK)
      return (rc & 0xFF) == SQLITE_CONSTRAINT ? ERROR_REGISTRY_CORRUPT : FromSqlite(rc);
    if (LSTATUS status = indexes.Commit(); status != ERROR_SUCCESS) return status;
  }
  for (const char* sql : {"PRAGMA cache_size=-2000", "PRAGMA synchronous=NORMAL", "PRAGMA secure_delete=ON"})
    if (int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) return FromSqlite(rc);
  if (LSTATUS status = SetJournalMode(db_, "PRAGMA journal_mode=WAL", "wal"); status != ERROR_SUCCESS) return status;
  int persist = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  // A first read makes the log and its index, at the file's owner.
  CHiveTransaction look(*this, false);
  if (look.Status() != ERROR_SUCCESS) return look.Status();
  // BEGIN alone reads nothing, so a real query is needed to make SQLite open the log.
  if (LSTATUS status = CheckKey(kHiveRootKey); status != ERROR_SUCCESS) return status;
  return look.Commit();
}

// Inserts without looking for an existing name, testing limits or moving stamps; the four stamps
// start at 0. The caller must give an existing parent and names that differ.
LSTATUS CHive::AddLoadedKey(KeyId parent, std::u16string_view name, KeyId* child) {
  sqlite3_stmt* s = Prepare("INSERT INTO keys(parent, name, fold, last_write) VALUES(?1, ?2, ?3, ?4)");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, parent);
  BindName(s, 2, name);
  BindFold(s, 3, name);
  sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(CurrentFileTime()));
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return FromSqlite(rc);
  *child = sqlite3_last_insert_rowid(db_);
  return ERROR_SUCCESS;
}

// Differs from RowSet in having no ON CONFLICT, which would need the index that is not built yet.
LSTATUS CHive::AddLoadedValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, std::size_t size) {
  if (name.size() > kMaxValueNameLength || size > 0x7FFFFFFF) return ERROR_INVALID_PARAMETER;
  sqlite3_stmt* s = Prepare("INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  BindName(s, 2, name);
  BindFold(s, 3, name);
  sqlite3_bind_int64(s, 4, type);
  if (size == 0 || !data)
    sqlite3_bind_zeroblob(s, 5, 0);
  else
    sqlite3_bind_blob(s, 5, data, static_cast<int>(size), SQLITE_STATIC);  // stepped before this returns
  const int rc = sqlite3_step(s);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

// Leaves out the root. Siblings stand together in enumeration order, and as a child's id is higher
// than its parent's, a parent's row comes before its children's: with root 1, key 2 and its subkey
// 3, the rows are 2 and then 3.
LSTATUS CHive::AllKeys(std::vector<CTreeKey>* keys) {
  keys->clear();
  sqlite3_stmt* s = Prepare("SELECT id, parent, name FROM keys WHERE parent IS NOT NULL ORDER BY parent, fold");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW)
    keys->push_back(CTreeKey{sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), ColumnName(s, 2)});
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

// Passes each value on as it is read, so the whole hive need not fit in memory. Values of one key
// come together in creation order. The first status other than success from take ends the walk and
// is returned; take must not start another AllValues on this hive, as both would step the same
// statement.
LSTATUS CHive::AllValues(const std::function<LSTATUS(KeyId key, CValue&& value)>& take) {
  for (CHive* store : {this, closed_store_.get()}) {
    if (!store) continue;
    // The closed store's rows count only for keys that are closed now.
    sqlite3_stmt* s = store->Prepare("SELECT key, name, type, data FROM vals ORDER BY key, id");
    if (!s) return ERROR_REGISTRY_IO_FAILED;
    CStatementScope scope{s};
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const KeyId key = sqlite3_column_int64(s, 0);
      if (store != this) {
        bool closed = false;
        // For a deleted key, closed stays false, and its leftover rows are skipped like those of
        // an open key.
        if (LSTATUS status = IsClosed(key, &closed); status != ERROR_SUCCESS && status != ERROR_KEY_DELETED)
          return status;
        if (!closed) continue;
      }
      if (LSTATUS status =
              take(key, CValue{ColumnName(s, 1), static_cast<DWORD>(sqlite3_column_int64(s, 2)), ColumnBytes(s, 3)});
          status != ERROR_SUCCESS)
        return status;
    }
    if (rc != SQLITE_DONE) return FromSqlite(rc);
  }
  return ERROR_SUCCESS;
}

// The counter of the whole hive: if it has not moved, no key or value in it was marked as changed.
LSTATUS CHive::ChangeCount(std::int64_t* count) {
  sqlite3_stmt* s = Prepare("SELECT stamp FROM hive");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *count = sqlite3_column_int64(s, 0);
  return ERROR_SUCCESS;
}

LSTATUS CHive::Security(KeyId key, std::vector<BYTE>* descriptor) {
  sqlite3_stmt* s = Prepare("SELECT security FROM keys WHERE id = ?1");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc);
  *descriptor = sqlite3_column_type(s, 0) == SQLITE_NULL ? default_security_ : ColumnBytes(s, 0);
  return ERROR_SUCCESS;
}

// Stores the descriptor and, if it changes whether the key is closed, moves the values to the
// other file. An empty descriptor is stored as NULL, so the key goes back to the hive's default.
LSTATUS CHive::SetSecurity(KeyId key, const std::vector<BYTE>& descriptor) {
  // Needed because an UPDATE that matches no row ends like one that does.
  if (LSTATUS status = CheckKey(key); status != ERROR_SUCCESS) return status;
  sqlite3_stmt* s = Prepare("UPDATE keys SET security = ?1 WHERE id = ?2");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  if (descriptor.empty())
    sqlite3_bind_null(s, 1);
  else
    sqlite3_bind_blob(s, 1, descriptor.data(), static_cast<int>(descriptor.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 2, key);
  if (int rc = sqlite3_step(s); rc != SQLITE_DONE) return FromSqlite(rc);
  if (!closed_rule_) return ERROR_SUCCESS;
  bool was_closed = false;
  if (LSTATUS status = IsClosed(key, &was_closed); status != ERROR_SUCCESS) return status;
  const bool closed = RuleCloses(descriptor);
  // Values move only when the state changes. Closing a closed key again would first empty the
  // store's rows, which are its only copy.
  if (closed == was_closed) return ERROR_SUCCESS;
  return closed ? CloseValues(key) : OpenValues(key);
}

LSTATUS CHive::ChangeStamp(KeyId key, bool subtree, bool sub_keys, bool values, std::int64_t* stamp) {
  sqlite3_stmt* s =
      Prepare("SELECT value_stamp, name_stamp, tree_value_stamp, tree_name_stamp FROM keys WHERE id = ?1");
  if (!s) return ERROR_REGISTRY_IO_FAILED;
  CStatementScope scope{s};
  sqlite3_bind_int64(s, 1, key);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc);
  // Picks the pair of columns: 0 and 1 are the key's own stamps, 2 and 3 those of its subtree.
  // With subtree set and only values asked for, column 2 is read and the name stamp counts as 0.
  const int base = subtree ? 2 : 0;
  // Stamps only grow, so the larger of the two watched ones moves with either.
  std::int64_t value_stamp = values ? sqlite3_column_int64(s, base) : 0;
  std::int64_t name_stamp = sub_keys ? sqlite3_column_int64(s, base + 1) : 0;
  *stamp = value_stamp > name_stamp ? value_stamp : name_stamp;
  return ERROR_SUCCESS;
}

}  // namespace win::registry
