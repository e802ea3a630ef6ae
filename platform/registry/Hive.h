// One hive: a tree of keys with their values, stored in one SQLite file
// that every process of the prefix opens.
//
// The file is in WAL mode, so readers never wait for a writer; writers take
// the write lock up front (BEGIN IMMEDIATE) and retry a bounded number of
// times while another process holds it. Every change that touches more than
// one row runs inside one transaction, so no process ever sees half of it.
//
// Key operations take key ids (the row ids of the keys table, never reused)
// and must run inside a CHiveTransaction on the same thread.
//
// A hive file that every account may read can have a closed store beside
// it: a second file, readable by root alone, that holds the values of the
// keys whose security closes them to ordinary accounts, so that those
// values are in no file such an account can read. The hive marks those
// keys; a process that cannot open the closed store reads their values as
// ERROR_ACCESS_DENIED. One transaction spans both files; the closed store
// commits first, so a crash between the two leaves every value in at least
// one place (a copy left in the wrong file is removed on the next attach).
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace win::registry {

using KeyId = std::int64_t;
inline constexpr KeyId kHiveRootKey = 1;

struct CValue {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct CKeyInfo {
  std::u16string name;
  std::u16string klass;
  ULONGLONG last_write = 0;  // FILETIME as a number
};

// Counts of one key for RegQueryInfoKeyW (lengths in UTF-16 units, data in bytes).
struct CKeyCounts {
  DWORD sub_keys = 0, max_sub_key_len = 0, max_class_len = 0;
  DWORD values = 0, max_value_name_len = 0, max_value_len = 0;
};

ULONGLONG CurrentFileTime();

class CHive {
 public:
  // Opens (creating when asked) the hive file and its schema.
  static LSTATUS Open(const std::filesystem::path& file, bool create, std::shared_ptr<CHive>* out);
  ~CHive();
  CHive(const CHive&) = delete;
  CHive& operator=(const CHive&) = delete;

  const std::filesystem::path& File() const { return file_; }
  // True while the file on disk is still the one this object opened (a
  // test that removes its prefix and makes a new one at the same place gets
  // a fresh connection).
  bool StillCurrent() const;

  LSTATUS Child(KeyId parent, std::u16string_view name, KeyId* child);
  LSTATUS CreateChild(KeyId parent, std::u16string_view name, std::u16string_view klass, KeyId* child, bool* created);
  // ERROR_SUCCESS when the key still exists, ERROR_KEY_DELETED when not.
  LSTATUS CheckKey(KeyId key);
  LSTATUS Info(KeyId key, CKeyInfo* info);
  LSTATUS Counts(KeyId key, CKeyCounts* counts);
  LSTATUS SubKeys(KeyId key, std::vector<CKeyInfo>* keys);   // in enumeration order
  LSTATUS SubKeyAt(KeyId key, DWORD index, CKeyInfo* info);  // ERROR_NO_MORE_ITEMS past the end
  LSTATUS ParentOf(KeyId key, KeyId* parent);
  // Levels between the key and its hive's root (0 for the root), at most
  // kMaxKeyDepth + 1.
  LSTATUS DepthOf(KeyId key, std::size_t* depth);
  // Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise).
  LSTATUS DeleteKey(KeyId key);
  // Deletes a key and everything below it.
  LSTATUS DeleteTree(KeyId key);

  LSTATUS GetValue(KeyId key, std::u16string_view name, CValue* value);
  LSTATUS SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, std::size_t size);
  LSTATUS DeleteValue(KeyId key, std::u16string_view name);
  LSTATUS Values(KeyId key, std::vector<CValue>* values);  // in creation order

  // A key's security descriptor (self-relative form): the stored one, or
  // the hive's default for a key that has none stored. Setting an empty
  // one returns the key to the default.
  LSTATUS Security(KeyId key, std::vector<BYTE>* descriptor);
  LSTATUS SetSecurity(KeyId key, const std::vector<BYTE>& descriptor);
  void SetDefaultSecurity(std::vector<BYTE> descriptor) { default_security_ = std::move(descriptor); }
  // Decides from a key's descriptor whether the key is closed to ordinary
  // accounts; set before the closed store is attached.
  using ClosedRule = std::function<bool(const std::vector<BYTE>& descriptor)>;
  void SetClosedRule(ClosedRule rule) { closed_rule_ = std::move(rule); }
  // Joins the closed store to this hive: sorts the keys of a file made
  // before (moving their values out of it), and drops what a crash left in
  // the store for keys that are not closed.
  LSTATUS AttachClosedStore(std::shared_ptr<CHive> store);
  // Writes the write-ahead log into the file and empties it.
  void Checkpoint();

  // Filling a hive that OpenToFill made: a key or a value added with one
  // statement, without the change stamps and checks of CreateChild and
  // SetValue, which the filler makes itself; it also keeps the names of one
  // key's subkeys and values apart (in any case), which the indexes that
  // EndFilling builds require. Inside a write transaction.
  // A hive that nobody uses yet is made by OpenToFill: a new file, its
  // tables without their indexes, whose pages are written once, without a
  // log, and never synced (a crash loses only that file). EndFilling,
  // outside any transaction, builds the indexes and puts the hive in WAL
  // mode like every other (its log files made), and leaves the caller to
  // sync the file before anyone uses it.
  static LSTATUS OpenToFill(const std::filesystem::path& file, std::shared_ptr<CHive>* out);
  LSTATUS EndFilling();
  LSTATUS AddLoadedKey(KeyId parent, std::u16string_view name, KeyId* child);
  LSTATUS AddLoadedValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, std::size_t size);
  // The whole tree in two reads, for writing the hive out: every key but
  // the root (by parent, then in enumeration order) and every value (by
  // key, then in creation order). Inside a transaction.
  struct CTreeKey {
    KeyId id = 0;
    KeyId parent = 0;
    std::u16string name;
  };
  LSTATUS AllKeys(std::vector<CTreeKey>* keys);
  LSTATUS AllValues(const std::function<LSTATUS(KeyId key, CValue&& value)>& take);
  // The hive's change counter: 0 until the first change through the calls
  // above that stamp (a freshly loaded hive's).
  LSTATUS ChangeCount(std::int64_t* count);

  // Called after every write transaction that reached a hive file. Lets a
  // test stop the process between two registry changes, to prove that the
  // order of its changes is safe.
  static void SetCommitObserver(std::function<void()> observer);

  // Change stamps for change notification: the stamp of the last change to
  // the key's values or to its list of subkeys (`sub_keys`), of the key
  // itself or anywhere in its subtree. A deleted key answers ERROR_KEY_DELETED.
  LSTATUS ChangeStamp(KeyId key, bool subtree, bool sub_keys, bool values, std::int64_t* stamp);

 private:
  friend class CHiveTransaction;
  CHive() = default;
  void Finish();  // notes which file this is, once open
  LSTATUS MakeSchema(bool indexes);
  LSTATUS Begin(bool write);
  LSTATUS End(bool commit);
  enum class EChange { kValues, kSubKeys };
  // Stamps a change of the key's values or of its list of subkeys, on the
  // key and the subtree stamps of its ancestors, and its last-write time.
  LSTATUS Touch(KeyId key, EChange change);
  sqlite3_stmt* Prepare(const char* sql);
  // Runs a statement without results (the transaction's own), prepared once
  // per connection: parsing them again made up much of a short read's cost.
  int Run(const char* sql);
  // Where a key's values are: this file, or the closed store for a closed
  // key (ERROR_ACCESS_DENIED when this process has none).
  LSTATUS ValueStore(KeyId key, CHive** store);
  LSTATUS IsClosed(KeyId key, bool* closed);
  bool RuleCloses(const std::vector<BYTE>& descriptor) const;
  // Moves a key's values between this file and the closed store.
  LSTATUS CloseValues(KeyId key);
  LSTATUS OpenValues(KeyId key);
  // The value rows of one store, with no check of the key.
  LSTATUS RowGet(KeyId key, std::u16string_view name, CValue* value);
  LSTATUS RowSet(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, std::size_t size);
  LSTATUS RowDelete(KeyId key, std::u16string_view name);
  LSTATUS RowDeleteAll(KeyId key);
  LSTATUS RowList(KeyId key, std::vector<CValue>* values);
  LSTATUS RowCounts(KeyId key, CKeyCounts* counts);
  // The three numbers of a one-row query about `key` (?1).
  LSTATUS ThreeCounts(const char* sql, KeyId key, DWORD* first, DWORD* second, DWORD* third);
  // The keys with rows in the closed store that are not (or no longer) closed.
  LSTATUS StrayClosedRows(std::vector<KeyId>* stray);
  LSTATUS SealedState(bool* sealed);
  LSTATUS Seal();

  std::filesystem::path file_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  sqlite3* db_ = nullptr;
  std::recursive_mutex mutex_;
  int depth_ = 0;
  bool write_ = false;
  bool doomed_ = false;
  std::int64_t stamp_ = 0;  // stamp of the running write transaction, 0 before its first change
  std::vector<std::pair<const char*, sqlite3_stmt*>> statements_;
  std::vector<BYTE> default_security_;
  ClosedRule closed_rule_;
  std::shared_ptr<CHive> closed_store_;
  bool store_ = false;         // this is another hive's closed store
  bool scrub_ = false;         // values left this file in the running transaction
  bool stray_closed_ = false;  // a key opened in the running transaction
};

// A transaction on one hive, held by the calling thread. Nested
// transactions join the outer one; a nested failure dooms the whole.
class CHiveTransaction {
 public:
  CHiveTransaction(CHive& hive, bool write);
  ~CHiveTransaction();
  CHiveTransaction(const CHiveTransaction&) = delete;
  CHiveTransaction& operator=(const CHiveTransaction&) = delete;
  LSTATUS Status() const { return status_; }
  // Commits (or, for a nested transaction, hands over to the outer one).
  LSTATUS Commit();

 private:
  CHive& hive_;
  LSTATUS status_;
  bool open_;
};

// Maps a SQLite result to a Win32 error code.
LSTATUS FromSqlite(int rc);

}  // namespace win::registry
