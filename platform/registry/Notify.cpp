// RegNotifyChangeKeyValue: change notification that also sees other
// processes' changes.
//
// Every write transaction stamps the keys it changes (the key itself, and
// the subtree stamp of all its ancestors; see Hive.h). A registration
// remembers the stamp it saw. One watcher thread, alive while there are
// registrations, sleeps until something may have changed: a write in the
// folder of a watched hive (inotify: every process's commit writes the
// hive's files there, whichever process it is), a new registration, or a
// key handle of this process closed (an eventfd). It then re-reads the
// stamps of the watched keys and signals the event once when a stamp moved,
// the key was deleted, or the key's handle was closed, as Windows does.
// The notification is one-shot; callers register again to go on watching.
// REG_NOTIFY_CHANGE_NAME watches subkeys coming and going, LAST_SET the
// values; attributes and security are not stored, so they never change.
//
// Only where the host gives no inotify (no instance or folder watch left
// under its limits) are the stamps read again at short intervals instead.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "platform/core/HostCalls.h"
#include "platform/registry/RegKey.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/sync.h"

namespace win::registry {
namespace {

// How soon the stamps are read again when a hive was busy at the last
// reading, or on a host without inotify.
constexpr auto kRetryInterval = std::chrono::milliseconds(50);
constexpr DWORD kDuplicateSameAccess = 2;
constexpr DWORD kAllFilters =
    REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;
// What a commit, a hive file replaced or removed does to the hive's folder.
constexpr std::uint32_t kFolderEvents = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE;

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

// True when the watch should fire now. `busy` is set when a hive could not
// be read, so that it is looked at again soon.
bool Changed(CWatch& watch, bool* busy) {
  if (watch.handle && !watch.opened.lock()) return true;  // handle closed
  if (watch.handle && win::LookupHandleAs<CRegKey>(reinterpret_cast<HANDLE>(watch.handle)) != watch.opened.lock())
    return true;
  for (auto& side : watch.sides) {
    CHiveTransaction txn(*side.key.hive, false);
    if (txn.Status() != ERROR_SUCCESS) {
      *busy = true;
      continue;
    }
    std::int64_t stamp = 0;
    LSTATUS status = side.key.hive->ChangeStamp(side.key.id, watch.subtree, watch.sub_keys, watch.values, &stamp);
    if (status == ERROR_KEY_DELETED || (status == ERROR_SUCCESS && stamp != side.stamp)) return true;
  }
  return false;
}

class CWatcher {
 public:
  CWatcher() : inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

  void Add(CWatch watch) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& side : watch.sides) WatchFolder(side.key.hive->File().parent_path());
    watches_.push_back(std::move(watch));
    if (!running_) {
      running_ = true;
      std::thread([this] {
        pthread_setname_np(pthread_self(), "RegNotify");
        Run();
      }).detach();
    }
    // Reads the stamps once more now that the folders are watched: a change
    // between the registration's reading and the folder watch sends no event.
    Wake();
  }

  void Wake() {
    const std::uint64_t one = 1;
    if (wake_ >= 0) [[maybe_unused]]
      auto written = ::write(wake_, &one, sizeof one);
  }

 private:
  // Called with the mutex held.
  void WatchFolder(const std::filesystem::path& folder) {
    if (inotify_ < 0) return;
    for (const auto& [wd, watched] : folders_)
      if (watched == folder) return;
    const int wd = inotify_add_watch(inotify_, folder.c_str(), kFolderEvents);
    if (wd < 0) {
      polling_ = true;  // the host's limit of watches: fall back to reading at intervals
      return;
    }
    folders_[wd] = folder;
  }

  // Sleeps until a folder event or a wake-up arrives (or, when `soon`, at
  // most the retry interval) and takes what arrived.
  void WaitForActivity(bool soon) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const timespec retry{0, std::chrono::duration_cast<std::chrono::nanoseconds>(kRetryInterval).count()};
    const timespec* limit = soon || inotify_ < 0 || wake_ < 0 ? &retry : nullptr;
    if (win::host::RetryAfterSignal([&] { return ::ppoll(fds, 2, limit, nullptr); }) <= 0) return;
    std::uint64_t count = 0;
    if (fds[1].revents & POLLIN) [[maybe_unused]]
      auto got = ::read(wake_, &count, sizeof count);
    if (fds[0].revents & POLLIN) DrainFolderEvents();
  }

  void DrainFolderEvents() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = win::host::RetryAfterSignal([&] { return ::read(inotify_, buffer, sizeof buffer); });
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_IGNORED) {  // the folder went away: watch it afresh when asked again
          std::lock_guard<std::mutex> guard(mutex_);
          folders_.erase(event->wd);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    bool busy = false;
    while (!watches_.empty()) {
      const bool soon = busy || polling_;
      lock.unlock();
      WaitForActivity(soon);
      lock.lock();
      busy = false;
      for (auto it = watches_.begin(); it != watches_.end();) {
        if (Changed(*it, &busy)) {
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

  const int inotify_;
  const int wake_;
  std::mutex mutex_;
  std::list<CWatch> watches_;
  std::map<int, std::filesystem::path> folders_;  // by inotify watch descriptor
  bool polling_ = false;
  bool running_ = false;
};

std::atomic<CWatcher*> g_watcher{nullptr};

CWatcher& Watcher() {
  static auto* watcher = [] {
    auto* made = new CWatcher;  // its thread may outlive static destructors
    g_watcher.store(made);
    return made;
  }();
  return *watcher;
}

bool IsPredefinedKey(HKEY handle) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  auto code = static_cast<std::uint32_t>(value);
  return (value >> 32 == 0 || value >> 32 == 0xFFFFFFFFu) && code >= 0x80000000u && code <= 0x80000060u;
}

}  // namespace

void WakeNotifyWatcher() {
  if (CWatcher* watcher = g_watcher.load()) watcher->Wake();
}

void CRegKey::OnHandleClosed() { WakeNotifyWatcher(); }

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
    // A synchronous call waits on an event of its own, signalled as the
    // caller's would be.
    HANDLE own = nullptr;
    if (!asynchronous) {
      own = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (!own) return ERROR_OUTOFMEMORY;
      event = own;
    }
    if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &watch.event, 0, FALSE,
                         kDuplicateSameAccess)) {
      if (own) CloseHandle(own);
      return ERROR_INVALID_HANDLE;
    }
    Watcher().Add(std::move(watch));
    if (own) {
      WaitForSingleObject(own, INFINITE);
      CloseHandle(own);
    }
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}
