// The subscribers of a server and the delivery of its records (see
// SubscriberSet.h).
#include "common/notify/SubscriberSet.h"

#include <chrono>

#include "common/bytes/ByteWriter.h"
#include "common/notify/SubscriberAddress.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/sync.h"
#include "win/time.h"

namespace {

// How soon a queue is tried again at the latest while its reader has no
// room (sooner when a reader makes room).
constexpr auto kRetryInterval = std::chrono::milliseconds(20);

// Opens the slot at its path.
DWORD OpenMailslotForWriting(SubscriberMailslot& slot) {
  if (slot.handle != INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
  slot.handle = CreateFileW(slot.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  return slot.handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
}

}  // namespace

DWORD OpenSubscriberMailslot(SubscriberMailslot& slot, const std::u16string& computer_name,
                             const std::u16string& connection_id) {
  slot.path = SubscriberMailslotPath(computer_name, connection_id);
  return OpenMailslotForWriting(slot);
}

DWORD WriteNotificationRecord(SubscriberMailslot& slot, const std::vector<BYTE>& message) {
  std::vector<BYTE> record(kStreamU32Size + message.size());
  SerializeInt32(record.data(), slot.sequence);
  std::copy(message.begin(), message.end(), record.begin() + kStreamU32Size);
  const DWORD result = win::ipc::WriteMailslotNoWait(slot.handle, record.data(), static_cast<DWORD>(record.size()));
  if (result == ERROR_SUCCESS) ++slot.sequence;
  return result;
}

void CloseNotificationMailslot(SubscriberMailslot& slot) {
  if (slot.handle != INVALID_HANDLE_VALUE) CloseHandle(slot.handle);
  slot.handle = INVALID_HANDLE_VALUE;
}

struct CSubscriberSet::Subscriber : SubscriberMailslot {
  unsigned account = 0;
  std::deque<std::vector<BYTE>> queue;
  // When records last moved: the open, a write that went out, or the first
  // record that found no room; a stalled reader is measured from it.
  ULONGLONG last_moved = 0;

  ~Subscriber() { CloseNotificationMailslot(*this); }
};

CSubscriberSet::CSubscriberSet() : CSubscriberSet(Limits{}) {}

CSubscriberSet::CSubscriberSet(Limits limits) : m_limits(limits) {}

CSubscriberSet::~CSubscriberSet() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_delivery.joinable()) m_delivery.join();
}

void CSubscriberSet::SetCountListener(std::function<void(bool added)> listener) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_listener = std::move(listener);
}

void CSubscriberSet::Told(size_t removed) {
  std::function<void(bool)> listener;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    listener = m_listener;
  }
  if (listener)
    for (size_t i = 0; i < removed; ++i) listener(false);
}

HRESULT CSubscriberSet::Subscribe(const std::u16string& computer_name, const std::u16string& connection_id,
                                  unsigned account) {
  if (!IsAcceptedSubscriberAddress(computer_name, connection_id)) return E_INVALIDARG;
  std::function<void(bool)> listener;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    Key key = SubscriptionKey(computer_name, connection_id);
    if (m_subscribers.count(key)) return S_OK;
    if (m_perAccount[account] >= m_limits.subscribers_per_account) return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA);
    auto subscriber = std::make_unique<Subscriber>();
    subscriber->account = account;
    // The mailslot must exist now; it stays open until it has been idle.
    if (OpenSubscriberMailslot(*subscriber, computer_name, connection_id) != ERROR_SUCCESS) return S_OK;
    subscriber->last_moved = GetTickCount64();
    m_subscribers.emplace(std::move(key), std::move(subscriber));
    ++m_perAccount[account];
    if (!m_delivery.joinable()) m_delivery = std::thread([this] { DeliveryThread(); });
    listener = m_listener;
  }
  m_wake.notify_all();
  if (listener) listener(true);
  return S_OK;
}

HRESULT CSubscriberSet::UnSubscribe(const std::u16string& computer_name, const std::u16string& connection_id,
                                    unsigned account) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    const Key key = SubscriptionKey(computer_name, connection_id);
    auto it = key.empty() ? m_subscribers.end() : m_subscribers.find(key);
    if (it == m_subscribers.end()) return S_FALSE;
    if (it->second->account != account) return E_ACCESSDENIED;
    RemoveLocked(it->first);
  }
  Told(1);
  return S_OK;
}

void CSubscriberSet::RemoveLocked(const Key& key) {
  auto it = m_subscribers.find(key);
  if (it == m_subscribers.end()) return;
  auto count = m_perAccount.find(it->second->account);
  if (count != m_perAccount.end() && --count->second == 0) m_perAccount.erase(count);
  m_subscribers.erase(it);
}

CSubscriberSet::EWrite CSubscriberSet::WriteLocked(Subscriber& subscriber, const std::vector<BYTE>& message) {
  if (OpenMailslotForWriting(subscriber) != ERROR_SUCCESS) return EWrite::kGone;
  switch (WriteNotificationRecord(subscriber, message)) {
    case ERROR_SUCCESS:
      subscriber.last_moved = GetTickCount64();
      return EWrite::kSent;
    case ERROR_TIMEOUT:
      return EWrite::kNoRoom;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
      return EWrite::kGone;
    default:
      // Refused by the slot (a record larger than it takes): the number
      // stays, so the reader sees no gap.
      return EWrite::kSkipped;
  }
}

void CSubscriberSet::Broadcast(const std::vector<BYTE>& message) {
  std::vector<Key> gone;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& [key, subscriber] : m_subscribers) {
      if (!subscriber->queue.empty()) {
        // Behind the records that wait, in order. A full queue loses its
        // oldest record: the reader misses a step but not the end of a run,
        // and numbers are given at the write, so it sees no gap.
        if (subscriber->queue.size() >= m_limits.queued_records) subscriber->queue.pop_front();
        subscriber->queue.push_back(message);
        queued = true;
        continue;
      }
      switch (WriteLocked(*subscriber, message)) {
        case EWrite::kNoRoom:
          subscriber->last_moved = GetTickCount64();
          subscriber->queue.push_back(message);
          queued = true;
          break;
        case EWrite::kGone:
          gone.push_back(key);
          break;
        default:
          break;
      }
    }
    for (const Key& key : gone) RemoveLocked(key);
  }
  if (queued) m_wake.notify_all();
  Told(gone.size());
}

void CSubscriberSet::DeliverLocked(std::vector<Key>* gone) {
  for (auto& [key, subscriber] : m_subscribers) {
    bool dropped = false;
    while (!subscriber->queue.empty()) {
      EWrite result = WriteLocked(*subscriber, subscriber->queue.front());
      if (result == EWrite::kNoRoom) break;
      if (result == EWrite::kGone) {
        gone->push_back(key);
        dropped = true;
        break;
      }
      subscriber->queue.pop_front();
    }
    if (dropped) continue;
    const ULONGLONG quiet = GetTickCount64() - subscriber->last_moved;
    if (!subscriber->queue.empty() && quiet >= m_limits.stalled_ms)
      gone->push_back(key);
    else if (subscriber->queue.empty() && subscriber->handle != INVALID_HANDLE_VALUE && quiet >= m_limits.idle_close_ms)
      CloseNotificationMailslot(*subscriber);
  }
  for (const Key& key : *gone) RemoveLocked(key);
}

void CSubscriberSet::WaitForRoomUnlocked(std::unique_lock<std::mutex>& lock) {
  // Copies of the waiting slots' handles, so that the wait needs no lock and
  // a subscriber removed meanwhile costs nothing.
  std::vector<HANDLE> slots;
  for (const auto& [key, subscriber] : m_subscribers) {
    HANDLE copy = nullptr;
    if (!subscriber->queue.empty() && subscriber->handle != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), subscriber->handle, GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS))
      slots.push_back(copy);
  }
  if (slots.empty()) {
    m_wake.wait_for(lock, kRetryInterval);
    return;
  }
  lock.unlock();
  const DWORD waited =
      win::ipc::WaitMailslotRoom(slots.data(), slots.size(), static_cast<DWORD>(kRetryInterval.count()));
  for (HANDLE copy : slots) CloseHandle(copy);
  lock.lock();
  // A wait that could not wait must not turn the thread into a spin.
  if (waited != ERROR_SUCCESS && waited != ERROR_TIMEOUT) m_wake.wait_for(lock, kRetryInterval);
}

void CSubscriberSet::DeliveryThread() {
  std::unique_lock<std::mutex> lock(m_lock);
  while (!m_stopping) {
    bool waiting = false, open = false;
    for (const auto& [key, subscriber] : m_subscribers) {
      waiting |= !subscriber->queue.empty();
      open |= subscriber->handle != INVALID_HANDLE_VALUE;
    }
    if (waiting)
      WaitForRoomUnlocked(lock);
    else if (open)
      m_wake.wait_for(lock, std::chrono::milliseconds(m_limits.idle_close_ms));
    else
      m_wake.wait(lock);
    if (m_stopping) break;
    std::vector<Key> gone;
    DeliverLocked(&gone);
    if (!gone.empty()) {
      lock.unlock();
      Told(gone.size());
      lock.lock();
    }
  }
}

size_t CSubscriberSet::Count() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_subscribers.size();
}

size_t CSubscriberSet::QueuedRecords() const {
  std::lock_guard<std::mutex> lock(m_lock);
  size_t queued = 0;
  for (const auto& [key, subscriber] : m_subscribers) queued += subscriber->queue.size();
  return queued;
}
