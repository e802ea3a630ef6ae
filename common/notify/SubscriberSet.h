// CSubscriberSet: the subscribers of one server's notifications and the
// delivery of its records to them. The engine, the agent and the tool
// objects each keep one.
//
// A subscriber is a mailslot named by (computer name, connection id),
// added by Subscribe and removed by UnSubscribe of the same pair, and owned
// by the account that subscribed it (from the caller's peer credentials):
// only that account removes it, and each account holds a bounded number.
//
// Each subscriber has its own sequence number: 0 when it subscribes, carried
// by every record, advanced only after a write of that record succeeded.
//
// Broadcast never waits for a reader. Records go out at once with writes
// that do not wait for room; what a reader has no room for waits in that
// subscriber's bounded queue (a full queue drops its oldest record) and a
// delivery thread of the set sends it when room comes. So a slow or stopped
// reader delays neither the broadcaster nor the other subscribers. A
// subscriber is dropped when its mailslot is gone (a write or an open fails
// so) or when its reader has taken nothing for a while with records waiting
// (it stopped reading). A record the mailslot refuses (larger than the slot
// takes) is skipped for that subscriber. A subscriber's mailslot is open
// only while records flow to it, so idle subscribers hold no handle.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "win/types.h"

// One subscriber's mailslot as the server writes it: the slot's path, its
// handle (invalid until opened) and the sequence number the next record
// carries.
struct SubscriberMailslot {
  std::u16string path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  uint32_t sequence = 0;
};

// Opens the subscriber's slot (computer name, connection id) for writing:
// 0 or the Win32 error. An open slot is kept.
DWORD OpenSubscriberMailslot(SubscriberMailslot& slot, const std::u16string& computer_name,
                             const std::u16string& connection_id);
// Writes one record, the slot's sequence number in front of `message` (the
// type and payload), without waiting for room: 0, and the number raised,
// or the Win32 error (ERROR_TIMEOUT: no room now) and the number kept.
DWORD WriteNotificationRecord(SubscriberMailslot& slot, const std::vector<BYTE>& message);
// Closes the handle when it is open.
void CloseNotificationMailslot(SubscriberMailslot& slot);

class CSubscriberSet {
 public:
  struct Limits {
    size_t subscribers_per_account = 64;
    size_t queued_records = 1024;  // per subscriber
    DWORD idle_close_ms = 1000;    // a mailslot unused this long is closed
    DWORD stalled_ms = 30000;      // a reader that took nothing this long is dropped
  };

  CSubscriberSet();
  explicit CSubscriberSet(Limits limits);
  ~CSubscriberSet();
  CSubscriberSet(const CSubscriberSet&) = delete;
  CSubscriberSet& operator=(const CSubscriberSet&) = delete;

  // Told after each subscriber added (true) or removed (false, for any
  // reason), outside the set's lock; set it before the first Subscribe.
  void SetCountListener(std::function<void(bool added)> listener);

  // S_OK when the pair is subscribed or already was (the existing channel
  // stays), also when its mailslot cannot be opened (nothing is added);
  // E_INVALIDARG for an address refused by IsAcceptedSubscriberAddress;
  // HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA) when `account` holds its
  // limit of subscribers.
  HRESULT Subscribe(const std::u16string& computer_name, const std::u16string& connection_id, unsigned account);
  // S_OK when the pair is removed, S_FALSE when it was not subscribed (each
  // server decides what its callers see then); E_ACCESSDENIED when another
  // account subscribed it. The id is compared as a GUID (any letter case,
  // braces or none), the computer as a name of this computer.
  HRESULT UnSubscribe(const std::u16string& computer_name, const std::u16string& connection_id, unsigned account);

  // One record to every subscriber: `message` is the type and payload, the
  // sequence number goes in front per subscriber.
  void Broadcast(const std::vector<BYTE>& message);

  size_t Count() const;
  // Records waiting in queues for readers without room.
  size_t QueuedRecords() const;

 private:
  // SubscriptionKey of the pair: one subscriber however its id is spelt.
  using Key = std::u16string;
  struct Subscriber;
  enum class EWrite { kSent, kNoRoom, kSkipped, kGone };

  EWrite WriteLocked(Subscriber& subscriber, const std::vector<BYTE>& message);
  // Sends queued records while readers take them; closes idle mailslots.
  void DeliverLocked(std::vector<Key>* gone);
  void RemoveLocked(const Key& key);
  void Told(size_t removed);
  void DeliveryThread();
  // Waits, without the lock, until a reader with records waiting has room or
  // the retry interval passes.
  void WaitForRoomUnlocked(std::unique_lock<std::mutex>& lock);

  const Limits m_limits;
  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::map<Key, std::unique_ptr<Subscriber>> m_subscribers;
  std::map<unsigned, size_t> m_perAccount;
  std::function<void(bool)> m_listener;
  bool m_stopping = false;
  std::thread m_delivery;
};
