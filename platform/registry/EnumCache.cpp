// Enumeration lists and their cache (see EnumCache.h).
#include "platform/registry/EnumCache.h"

#include <algorithm>
#include <list>
#include <mutex>

#include "platform/registry/Hives.h"
#include "platform/registry/RegKey.h"
#include "win/errors.h"

namespace win::registry {
namespace {

// Answers enumeration by index from whole lists, of which the eight most recently used are kept. A
// request reads the change stamps of the key's machine and user sides, then Lookup returns a kept
// list with the same stamps or fills a new one through ReadSubKeys or ReadValues, which merge the
// two sides. The entries are shared by the process under g_lock. ForgetHive has to run before a
// hive is unloaded, because entries hold on to their hives.
constexpr std::size_t kCachedLists = 8;

LSTATUS ListValues(const CHiveKey& side, std::vector<CValue>* values) {
  values->clear();
  // Id 0 stands for a side that does not exist: it counts as an empty list, not as an error, so a
  // merge can treat both sides alike.
  if (side.id == 0) return ERROR_SUCCESS;
  CHiveTransaction txn(*side.hive, false);
  if (txn.Status() != ERROR_SUCCESS) return txn.Status();
  return side.hive->Values(side.id, values);
}

LSTATUS ListSubKeys(const CHiveKey& side, std::vector<CKeyInfo>* keys) {
  keys->clear();
  if (side.id == 0) return ERROR_SUCCESS;
  CHiveTransaction txn(*side.hive, false);
  if (txn.Status() != ERROR_SUCCESS) return txn.Status();
  return side.hive->SubKeys(side.id, keys);
}

// The stamp that moves whenever the list of one side changes; -1 for a
// side that does not exist.
LSTATUS SideStamp(const CHiveKey& side, bool values, std::int64_t* stamp) {
  *stamp = -1;
  if (side.id == 0) return ERROR_SUCCESS;
  CHiveTransaction txn(*side.hive, false);
  if (txn.Status() != ERROR_SUCCESS) return txn.Status();
  // Asks about the key itself, not its subtree, and only for the kind listed: a new value does not
  // make the subkey list stale.
  return side.hive->ChangeStamp(side.id, false, !values, values, stamp);
}

// A key's identity is the pair of hives and ids plus the kind of list; only the list of that kind
// is set, the other stays null.
struct CEntry {
  std::shared_ptr<CHive> main_hive, user_hive;  // held so the identity below stays unique
  KeyId main_id = 0, user_id = 0;
  bool values = false;
  std::int64_t main_stamp = 0, user_stamp = 0;
  CKeyList keys;
  CValueList vals;
};

std::mutex g_lock;
std::list<CEntry>& Entries() {
  // Allocated once and not destroyed, so the list can still be used while the process shuts down.
  static auto* entries = new std::list<CEntry>;
  return *entries;
}

// Finds or fills the entry for this key's list; `fill` reads the list.
template <typename Fill>
LSTATUS Lookup(const CRegKey& key, bool values, Fill fill, CEntry* out) {
  std::int64_t main_stamp = 0, user_stamp = 0;
  if (LSTATUS status = SideStamp(key.main, values, &main_stamp); status != ERROR_SUCCESS) return status;
  if (LSTATUS status = SideStamp(key.user, values, &user_stamp); status != ERROR_SUCCESS) return status;
  // Taken after the stamp transactions have ended. Filling then locks hives while this is held, so
  // the order is this lock first, a hive's mutex second.
  std::lock_guard<std::mutex> guard(g_lock);
  auto& entries = Entries();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->main_hive == key.main.hive && it->main_id == key.main.id && it->user_hive == key.user.hive &&
        it->user_id == key.user.id && it->values == values) {
      if (it->main_stamp == main_stamp && it->user_stamp == user_stamp) {
        entries.splice(entries.begin(), entries, it);  // most recent first
        *out = entries.front();
        return ERROR_SUCCESS;
      }
      // Same key but moved stamps: the old list goes, so a key has at most one entry of each kind.
      entries.erase(it);
      break;
    }
  }
  // Stamps first, list second: a change in between only makes the next call read again.
  CEntry entry{key.main.hive, key.user.hive, key.main.id, key.user.id, values,
               main_stamp,    user_stamp,    nullptr,     nullptr};
  // A failed read is not kept, and the next call tries again.
  if (LSTATUS status = fill(&entry); status != ERROR_SUCCESS) return status;
  entries.push_front(entry);
  if (entries.size() > kCachedLists) entries.pop_back();
  *out = std::move(entry);
  return ERROR_SUCCESS;
}

}  // namespace

void ForgetHive(const CHive* hive) {
  std::lock_guard<std::mutex> guard(g_lock);
  Entries().remove_if([&](const CEntry& e) { return e.main_hive.get() == hive || e.user_hive.get() == hive; });
}

LSTATUS ReadValues(const CRegKey& key, std::vector<CValue>* values) {
  // HKCR: the user's values first, then the machine's that the user does not shadow.
  if (LSTATUS status = ListValues(key.user, values); status != ERROR_SUCCESS) return status;
  std::vector<CValue> machine;
  if (LSTATUS status = ListValues(key.main, &machine); status != ERROR_SUCCESS) return status;
  // Only the user's own values are searched, not the machine values appended behind them.
  const std::size_t own = values->size();
  for (auto& v : machine) {
    bool shadowed = std::any_of(values->begin(), values->begin() + static_cast<std::ptrdiff_t>(own),
                                [&](const CValue& u) { return EqualNoCase(u.name, v.name); });
    if (!shadowed) values->push_back(std::move(v));
  }
  return ERROR_SUCCESS;
}

LSTATUS ReadSubKeys(const CRegKey& key, std::vector<CKeyInfo>* keys) {
  keys->clear();
  if (key.users_root) {
    for (auto& name : UserHiveNames()) {
      CKeyInfo info{name, u"", 0};
      std::shared_ptr<CHive> hive;
      if (UserHive(name, &hive) == ERROR_SUCCESS) {
        CHiveTransaction txn(*hive, false);
        // The hive's root row has an empty name, so the name under HKEY_USERS is put back. A hive
        // that cannot be opened is still listed, with an empty class and time 0.
        if (txn.Status() == ERROR_SUCCESS && hive->Info(kHiveRootKey, &info) == ERROR_SUCCESS) info.name = name;
      }
      keys->push_back(std::move(info));
    }
    return ERROR_SUCCESS;
  }
  std::vector<CKeyInfo> machine, user;
  if (LSTATUS status = ListSubKeys(key.main, &machine); status != ERROR_SUCCESS) return status;
  if (LSTATUS status = ListSubKeys(key.user, &user); status != ERROR_SUCCESS) return status;
  // Both lists are in enumeration order: merge them, the user's entry winning.
  keys->reserve(machine.size() + user.size());
  std::size_t m = 0, u = 0;
  while (m < machine.size() || u < user.size()) {
    // With machine A, C and user B, C this gives A, B and then the user's C; on equal names the
    // machine's entry is skipped.
    if (u == user.size() || (m < machine.size() && CompareNoCase(machine[m].name, user[u].name) < 0)) {
      keys->push_back(std::move(machine[m++]));
    } else {
      if (m < machine.size() && EqualNoCase(machine[m].name, user[u].name)) ++m;
      keys->push_back(std::move(user[u++]));
    }
  }
  return ERROR_SUCCESS;
}

LSTATUS CachedSubKeys(const CRegKey& key, CKeyList* keys) {
  if (key.users_root) {  // a folder listing, not a hive's key
    auto list = std::make_shared<std::vector<CKeyInfo>>();
    LSTATUS status = ReadSubKeys(key, list.get());
    *keys = std::move(list);
    return status;
  }
  CEntry entry;
  LSTATUS status = Lookup(
      key, false,
      [&](CEntry* e) {
        auto list = std::make_shared<std::vector<CKeyInfo>>();
        LSTATUS read = ReadSubKeys(key, list.get());
        e->keys = std::move(list);
        return read;
      },
      &entry);
  if (status == ERROR_SUCCESS) *keys = std::move(entry.keys);
  return status;
}

LSTATUS CachedValues(const CRegKey& key, CValueList* values) {
  // These have no values to read, and the caller still gets a list, not null.
  if (key.users_root || key.root == ERoot::Empty) {
    *values = std::make_shared<const std::vector<CValue>>();
    return ERROR_SUCCESS;
  }
  CEntry entry;
  LSTATUS status = Lookup(
      key, true,
      [&](CEntry* e) {
        auto list = std::make_shared<std::vector<CValue>>();
        LSTATUS read = ReadValues(key, list.get());
        e->vals = std::move(list);
        return read;
      },
      &entry);
  if (status == ERROR_SUCCESS) *values = std::move(entry.vals);
  return status;
}

}  // namespace win::registry
