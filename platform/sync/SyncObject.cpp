// Events, mutexes and semaphores: one object type over a SyncState that is
// either local to the process or shared through a named object's file, and
// the Create/Open/Set/Release calls of the API.
#include <unistd.h>

#include <climits>
#include <map>

#include "platform/core/CaseFold.h"
#include "platform/core/WaitBlock.h"
#include "platform/sync/SharedMapping.h"
#include "win/errors.h"
#include "win/text.h"

namespace win::sync {

// Takes the shared lock of a named object unless the Wait functions already
// hold it for the whole wait.
class CSyncObject::Guard {
 public:
  // Whether to lock is settled once, here: mapping_ stays null for a local object or one already
  // locked by LockForWait, and the destructor then unlocks nothing. The flag it reads belongs to
  // the dispatcher lock, so a Guard is built with that lock held.
  explicit Guard(CSyncObject* object)
      : mapping_(object->mapping_ && !object->locked_for_wait_ ? object->mapping_.get() : nullptr) {
    if (mapping_) mapping_->Lock();
  }
  ~Guard() {
    if (mapping_) mapping_->Unlock();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  CSharedMapping* mapping_;
};

CSyncObject::CSyncObject(const SyncState& initial)
    : kind_(static_cast<ESyncKind>(initial.kind)), local_(std::make_unique<SyncState>(initial)), state_(local_.get()) {}

// Members initialise in declaration order, which this relies on: kind_ reads the parameter before
// the move empties it, and state_ reads mapping_ after it has been filled.
CSyncObject::CSyncObject(std::unique_ptr<CSharedMapping> mapping)
    : kind_(static_cast<ESyncKind>(mapping->State()->kind)), mapping_(std::move(mapping)), state_(mapping_->State()) {}

// Defined here because the header only forward-declares CSharedMapping, and unique_ptr needs the
// complete type to delete it.
CSyncObject::~CSyncObject() = default;

const char* CSyncObject::TypeName() const {
  switch (kind_) {
    case ESyncKind::Mutex:
      return "Mutant";
    case ESyncKind::Event:
      return "Event";
    case ESyncKind::Semaphore:
      return "Semaphore";
  }
  return "Unknown";
}

const std::string& CSyncObject::SharedKey() const {
  // Static, so that the reference returned for a local object outlives the call.
  static const std::string empty;
  return mapping_ ? mapping_->Path() : empty;
}

bool CSyncObject::OwnedBy(DWORD thread_id) const {
  // Thread ids mean nothing across processes and pids are reused, so all three must match. A
  // record left by a dead process with our pid fails on the start time.
  return state_->owner_pid == ::getpid() && state_->owner_tid == thread_id &&
         state_->owner_start == OwnProcessStartTime();
}

bool CSyncObject::SignaledLocked(DWORD thread_id) {
  switch (kind_) {
    case ESyncKind::Event:
      return state_->signaled != 0;
    case ESyncKind::Semaphore:
      return state_->count > 0;
    case ESyncKind::Mutex:
      // The owner itself counts as signalled, which lets a thread wait again on a mutex it holds
      // without blocking.
      if (state_->owner_pid == 0 || OwnedBy(thread_id)) return true;
      // Owners in this process give their mutexes up when their thread ends;
      // an owner process that died (killed) is found here.
      return mapping_ && !ProcessAlive(state_->owner_pid, state_->owner_start);
  }
  return false;
}

bool CSyncObject::NeedsPolling() const {
  return mapping_ && kind_ == ESyncKind::Mutex && state_->owner_pid != 0 && state_->owner_pid != ::getpid();
}

void CSyncObject::WakeLocked() {
  // Named objects have two sets of waiters: those asleep on the shared futex word, in any process,
  // and those registered with this process's dispatcher. INT_MAX puts no limit on the sleepers
  // woken.
  if (mapping_) host::FutexBumpAndWake(&state_->wakes, INT_MAX, true);
  WakeWaitersLocked(*this);
}

bool CSyncObject::IsSignaledFor(DWORD thread_id) {
  Guard guard(this);
  return SignaledLocked(thread_id);
}

// Consumes the signal for one waiter. The result is true only for a mutex whose previous owner
// ended without releasing it; events and semaphores return false.
bool CSyncObject::Acquire(DWORD thread_id) {
  Guard guard(this);
  switch (kind_) {
    case ESyncKind::Event:
      // An auto-reset event is cleared by the waiter that takes it; a manual-reset one stays
      // signalled until SetEvent(false).
      if (!state_->manual_reset) state_->signaled = 0;
      return false;
    case ESyncKind::Semaphore:
      if (state_->count > 0) --state_->count;
      return false;
    case ESyncKind::Mutex:
      break;
  }
  if (OwnedBy(thread_id)) {
    // Each repeated acquisition needs its own release: two waits bring recursion to 2, and only
    // the second ReleaseMutex frees the mutex.
    ++state_->recursion;
    return false;
  }
  if (!SignaledLocked(thread_id)) return false;                             // taken meanwhile; callers test first
  // Must be computed before the owner fields are overwritten. A thread that ended left abandoned =
  // 1 and pid 0 through AbandonBy; a killed process left abandoned = 0 but its pid still in place.
  // Either way the new owner is told.
  const bool abandoned = state_->abandoned != 0 || state_->owner_pid != 0;  // owner is dead
  state_->owner_pid = ::getpid();
  state_->owner_tid = thread_id;
  state_->owner_start = OwnProcessStartTime();
  state_->recursion = 1;
  // Cleared so that the abandonment is reported to one acquirer and not to later ones.
  state_->abandoned = 0;
  // NoteOwned writes to the calling thread's own list, so the mutex is entered only if the caller
  // is also the new owner.
  if (thread_id == CurrentThreadId()) NoteOwned(std::static_pointer_cast<CSyncObject>(shared_from_this()));
  return abandoned;
}

DWORD CSyncObject::ReleaseMutex() {
  if (kind_ != ESyncKind::Mutex) return ERROR_INVALID_HANDLE;
  bool released = false;
  {
    std::lock_guard<std::mutex> lock(DispatcherLock());
    Guard guard(this);
    // Also refuses a free mutex, whose owner_pid is 0, so recursion cannot drop below zero.
    if (!OwnedBy(CurrentThreadId())) return ERROR_NOT_OWNER;
    if (--state_->recursion == 0) {
      state_->owner_pid = 0;
      state_->owner_tid = 0;
      state_->owner_start = 0;
      released = true;
      WakeLocked();
    }
  }
  // Runs after both locks are dropped: it touches only the calling thread's list, and the caller's
  // reference keeps this object alive when the list drops its own.
  if (released) NoteReleased(this);
  return ERROR_SUCCESS;
}

DWORD CSyncObject::SetEvent(bool signaled) {
  if (kind_ != ESyncKind::Event) return ERROR_INVALID_HANDLE;
  {
    std::lock_guard<std::mutex> lock(DispatcherLock());
    Guard guard(this);
    state_->signaled = signaled ? 1 : 0;
    // Resetting makes no waiter runnable, so only setting wakes.
    if (signaled) WakeLocked();
  }
  return ERROR_SUCCESS;
}

DWORD CSyncObject::ReleaseSemaphore(LONG release_count, LONG* previous_count) {
  if (kind_ != ESyncKind::Semaphore) return ERROR_INVALID_HANDLE;
  if (release_count <= 0) return ERROR_INVALID_PARAMETER;
  {
    std::lock_guard<std::mutex> lock(DispatcherLock());
    Guard guard(this);
    // Added in 64 bits so that a large release cannot overflow. The release is all or nothing:
    // with count 2 and maximum 3, releasing 2 gives 4, which fails and leaves both count and
    // *previous_count untouched.
    if (static_cast<std::int64_t>(state_->count) + release_count > state_->maximum) return ERROR_TOO_MANY_POSTS;
    if (previous_count) *previous_count = state_->count;
    state_->count += release_count;
    WakeLocked();
  }
  return ERROR_SUCCESS;
}

void CSyncObject::AbandonBy(DWORD thread_id) {
  {
    std::lock_guard<std::mutex> lock(DispatcherLock());
    Guard guard(this);
    // Ownership is checked again under the locks, so a mutex the ending thread does not hold is
    // left alone.
    if (kind_ != ESyncKind::Mutex || !OwnedBy(thread_id)) return;
    state_->owner_pid = 0;
    state_->owner_tid = 0;
    state_->owner_start = 0;
    // Dropped to 0 whatever the depth, since the ending thread will make no more releases.
    state_->recursion = 0;
    state_->abandoned = 1;
    WakeLocked();
  }
}

void CSyncObject::LockForWait() {
  if (!mapping_) return;
  mapping_->Lock();
  // From here until UnlockForWait, Guards on this object skip the shared lock; without the flag,
  // IsSignaledFor and Acquire would try to lock it a second time.
  locked_for_wait_ = true;
}

void CSyncObject::UnlockForWait() {
  if (!mapping_) return;
  locked_for_wait_ = false;
  mapping_->Unlock();
}

// ---------------------------------------------------------------------------
// Named objects of this process, by file, so that every handle of one
// process to one name shares one mapping and one owner record.

namespace {

// Weak pointers, so the registry does not keep an object alive once its last handle and owner-list
// entry are gone.
struct NamedRegistry {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<CSyncObject>> objects;
};

NamedRegistry& Registry() {
  static auto* registry = new NamedRegistry;  // never destroyed: handles may close during exit
  return *registry;
}

// "Local\" and "Global\" name one namespace per prefix, as does a name
// without a namespace.
std::u16string ObjectName(LPCWSTR name) {
  // One leading prefix is cut, ignoring case, so "Global\Foo", "local\Foo" and "Foo" all become
  // "Foo" and reach the same object.
  std::u16string text(WideView(name));
  for (std::u16string_view space : {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")}) {
    if (text.size() >= space.size() && win::core::EqualNoCase(std::u16string_view(text).substr(0, space.size()), space))
      return text.substr(space.size());
  }
  return text;
}

CSyncObjectPtr FindOrOpenNamed(LPCWSTR name, const SyncState* initial, ESyncKind kind, bool& existed, DWORD& error) {
  const std::u16string object_name = ObjectName(name);
  const std::string key = CSharedMapping::PathForName(object_name);
  auto& registry = Registry();
  // Held from lookup to insertion; otherwise two threads opening one name could each build an
  // object over the same file.
  std::lock_guard<std::mutex> lock(registry.lock);
  CSyncObjectPtr object;
  if (auto it = registry.objects.find(key); it != registry.objects.end()) object = it->second.lock();
  if (object) {
    existed = true;
  } else {
    auto mapping = CSharedMapping::Open(object_name, initial, existed, error);
    if (!mapping) return nullptr;
    object = std::make_shared<CSyncObject>(std::move(mapping));
    // Entries of dead objects are swept only when a new one is added, which keeps the map from
    // growing with every name ever used.
    for (auto it = registry.objects.begin(); it != registry.objects.end();)
      it = it->second.expired() ? registry.objects.erase(it) : std::next(it);
    registry.objects[key] = object;
  }
  // Applies to objects found in the registry and to newly opened ones, whose kind comes from the
  // shared state and not from the caller.
  if (object->Kind() != kind) {
    // One namespace for all types: the name belongs to another kind.
    error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return object;
}

}  // namespace

CSyncObjectPtr CreateSyncObject(const SyncState& initial, LPCWSTR name, bool& existed, DWORD& error) {
  existed = false;
  // Unnamed objects bypass the registry, so each call makes a new one and existed stays false.
  if (!name || !*name) return std::make_shared<CSyncObject>(initial);
  return FindOrOpenNamed(name, &initial, static_cast<ESyncKind>(initial.kind), existed, error);
}

CSyncObjectPtr OpenSyncObject(ESyncKind kind, LPCWSTR name, DWORD& error) {
  if (!name || !*name) {
    error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  bool existed = false;
  // A null initial state marks this as open-only; there are no values to create an object from.
  return FindOrOpenNamed(name, nullptr, kind, existed, error);
}

}  // namespace win::sync

// ---------------------------------------------------------------------------
// The API

namespace {

using win::sync::CSyncObject;
using win::sync::CSyncObjectPtr;
using win::sync::ESyncKind;
using win::sync::SyncState;

SyncState NewState(ESyncKind kind) {
  // Zeroed fields mean a free mutex, an unsignalled event and no abandonment, so creators set only
  // what differs.
  SyncState state{};
  state.kind = static_cast<std::uint32_t>(kind);
  return state;
}

HANDLE Publish(const CSyncObjectPtr& object, bool existed, DWORD error) {
  if (!object) {
    SetLastError(error);
    return nullptr;
  }
  HANDLE handle = win::InsertHandle(object);
  // Set on success too, and after the handle is inserted: the last error is how a caller tells a
  // new object from an existing one, as both return a valid handle.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenKind(ESyncKind kind, LPCWSTR name) {
  DWORD error = ERROR_SUCCESS;
  CSyncObjectPtr object = win::sync::OpenSyncObject(kind, name, error);
  if (!object) {
    SetLastError(error);
    return nullptr;
  }
  return win::InsertHandle(object);
}

BOOL Finish(DWORD error) {
  // Success leaves the thread's last error as it was.
  if (error == ERROR_SUCCESS) return TRUE;
  SetLastError(error);
  return FALSE;
}

CSyncObjectPtr ObjectOf(HANDLE handle) { return win::LookupHandleAs<CSyncObject>(handle); }

}  // namespace

extern "C" {

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  SyncState state = NewState(ESyncKind::Event);
  state.manual_reset = manual_reset ? 1 : 0;
  state.signaled = initial_state ? 1 : 0;
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  auto object = win::sync::CreateSyncObject(state, name, existed, error);
  return Publish(object, existed, error);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) { return OpenKind(ESyncKind::Event, name); }

BOOL SetEvent(HANDLE event) {
  auto object = ObjectOf(event);
  return Finish(object ? object->SetEvent(true) : ERROR_INVALID_HANDLE);
}

BOOL ResetEvent(HANDLE event) {
  auto object = ObjectOf(event);
  return Finish(object ? object->SetEvent(false) : ERROR_INVALID_HANDLE);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
  SyncState state = NewState(ESyncKind::Mutex);
  // Ownership is part of the initial state, so there is no gap after creation in which another
  // thread could take the mutex first. With recursion 1, a single ReleaseMutex frees it.
  if (initial_owner) {
    state.owner_pid = ::getpid();
    state.owner_tid = win::CurrentThreadId();
    state.owner_start = win::sync::OwnProcessStartTime();
    state.recursion = 1;
  }
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  auto object = win::sync::CreateSyncObject(state, name, existed, error);
  // An existing mutex keeps its owner: the initial ownership asked for here
  // applies only to a new one.
  if (object && initial_owner && !existed) win::sync::NoteOwned(object);
  return Publish(object, existed, error);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) { return OpenKind(ESyncKind::Mutex, name); }

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = ObjectOf(mutex);
  return Finish(object ? object->ReleaseMutex() : ERROR_INVALID_HANDLE);
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count, LPCWSTR name) {
  // Establishes 0 <= count <= maximum, which Acquire and ReleaseSemaphore then preserve. An
  // initial count of 0 is valid and makes the first waiter block until a release.
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SyncState state = NewState(ESyncKind::Semaphore);
  state.count = initial_count;
  state.maximum = maximum_count;
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  auto object = win::sync::CreateSyncObject(state, name, existed, error);
  return Publish(object, existed, error);
}

HANDLE OpenSemaphoreW(DWORD, BOOL, LPCWSTR name) { return OpenKind(ESyncKind::Semaphore, name); }

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count) {
  auto object = ObjectOf(semaphore);
  return Finish(object ? object->ReleaseSemaphore(release_count, previous_count) : ERROR_INVALID_HANDLE);
}
}
