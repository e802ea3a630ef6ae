// RegNotifyChangeKeyValue: change notification that also sees other
// processes' changes.
//
// Every write transaction stamps the keys it changes (the key itself, and
// the subtree stamp of all its ancestors; see Hive.h). A registration
// remembers the stamp it saw; one watcher thread, alive while there are
// registrations, re-reads the stamps of the watched keys from the hive
// files at short intervals and signals the event once when a stamp moved,
// the key was deleted, or the key's handle was closed, as Windows does.
// The notification is one-shot; callers register again to go on watching.
// REG_NOTIFY_CHANGE_NAME watches subkeys coming and going, LAST_SET the
// values; attributes and security are not stored, so they never change.
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "RegKey.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/sync.h"

namespace win::registry {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr DWORD kDuplicateSameAccess = 2;
constexpr DWORD kAllFilters =
    REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;

struct CWatchedSide {
  CHiveKey key;
  std::int64_t stamp = 0;
};

struct CWatch {
  HKEY handle = nullptr;          // the caller's key handle (closing it ends the watch)
  std::weak_ptr<CRegKey> opened;  // null for predefined keys
  bool subtree = false;
  bool sub_keys = false;            // REG_NOTIFY_CHANGE_NAME
  bool values = false;              // REG_NOTIFY_CHANGE_LAST_SET
  std::vector<CWatchedSide> sides;  // HKCR watches both of its sides
  HANDLE event = nullptr;           // our own duplicate of the caller's event
};

// True when the watch should fire now.
bool Changed(CWatch& watch) {
  if (watch.handle && !watch.opened.lock()) return true;  // handle closed
  if (watch.handle && win::LookupHandleAs<CRegKey>(reinterpret_cast<HANDLE>(watch.handle)) != watch.opened.lock())
    return true;
  for (auto& side : watch.sides) {
    CHiveTransaction txn(*side.key.hive, false);
    if (txn.Status() != ERROR_SUCCESS) continue;  // busy: look again next time
    std::int64_t stamp = 0;
    LSTATUS status = side.key.hive->ChangeStamp(side.key.id, watch.subtree, watch.sub_keys, watch.values, &stamp);
    if (status == ERROR_KEY_DELETED || (status == ERROR_SUCCESS && stamp != side.stamp)) return true;
  }
  return false;
}

class CWatcher {
 public:
  void Add(CWatch watch) {
    std::lock_guard<std::mutex> guard(mutex_);
    watches_.push_back(std::move(watch));
    if (!running_) {
      running_ = true;
      std::thread([this] { Run(); }).detach();
    }
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!watches_.empty()) {
      lock.unlock();
      std::this_thread::sleep_for(kPollInterval);
      lock.lock();
      for (auto it = watches_.begin(); it != watches_.end();) {
        if (Changed(*it)) {
          SetEvent(it->event);
          CloseHandle(it->event);
          it = watches_.erase(it);
        } else {
          ++it;
        }
      }
    }
    running_ = false;
  }

  std::mutex mutex_;
  std::list<CWatch> watches_;
  bool running_ = false;
};

CWatcher& Watcher() {
  static auto* watcher = new CWatcher;  // its thread may outlive static destructors
  return *watcher;
}

bool IsPredefinedKey(HKEY handle) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  auto code = static_cast<std::uint32_t>(value);
  return (value >> 32 == 0 || value >> 32 == 0xFFFFFFFFu) && code >= 0x80000000u && code <= 0x80000060u;
}

}  // namespace
}  // namespace win::registry

using namespace win::registry;

extern "C" LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watch_subtree, DWORD filter, HANDLE event,
                                           BOOL asynchronous) {
  if ((filter & ~kAllFilters) != 0 || filter == 0 || (asynchronous && !event)) return ERROR_INVALID_PARAMETER;
  try {
    CRegKeyPtr k;
    if (LSTATUS status = KeyFromHandle(key, &k); status != ERROR_SUCCESS) return status;
    if (!k->Allows(KEY_NOTIFY)) return ERROR_ACCESS_DENIED;
    if (k->users_root || k->root == ERoot::Empty) return ERROR_INVALID_PARAMETER;
    CWatch watch;
    watch.subtree = watch_subtree != FALSE;
    watch.sub_keys = (filter & REG_NOTIFY_CHANGE_NAME) != 0;
    watch.values = (filter & REG_NOTIFY_CHANGE_LAST_SET) != 0;
    if (!IsPredefinedKey(key)) {
      watch.handle = key;
      watch.opened = k;
    }
    for (const CHiveKey* side : {&k->main, &k->user}) {
      if (side->id == 0) continue;
      CWatchedSide watched{*side, 0};
      CHiveTransaction txn(*side->hive, false);
      if (txn.Status() != ERROR_SUCCESS) return txn.Status();
      if (LSTATUS status =
              side->hive->ChangeStamp(side->id, watch.subtree, watch.sub_keys, watch.values, &watched.stamp);
          status != ERROR_SUCCESS)
        return status;
      watch.sides.push_back(std::move(watched));
    }
    if (!asynchronous) {
      while (!Changed(watch)) std::this_thread::sleep_for(kPollInterval);
      return ERROR_SUCCESS;
    }
    if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &watch.event, 0, FALSE, kDuplicateSameAccess))
      return ERROR_INVALID_HANDLE;
    Watcher().Add(std::move(watch));
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}
