// CKvSingleApp: one main program per account. The first start holds a named
// mutex and listens on a mailslot of the account; a later start finds the
// mutex, writes one message into the slot ("Wake Up", or "terminate") and
// ends. The first instance hands each message to OnMessage on its
// listener's thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/notify/ListenerBase.h"
#include "common/notify/NotificationPayload.h"
#include "win/types.h"

// The only message type of the single-instance slot.
inline constexpr uint32_t kInstanceMessageType = 7000;
// The mutex every start creates, and the listener's connection id. The
// "Local\" prefix keeps the slot in the account's own folder, so no other
// account can reach this account's instance.
inline constexpr char16_t kSingleAppMutexName[] = u"FD0E0E0D-07E3-4F70-AD05-E3F4B12DBE9F";
inline constexpr char16_t kSingleAppConnectionId[] = u"Local\\19775A2C-D518-4269-9061-21E62ACED78A";

struct InstanceMessage {
  std::u16string text;
  uint32_t type = kInstanceMessageType;
};

class IKvSingleApp {
 public:
  virtual ~IKvSingleApp() = default;
  // Called on the listener's thread for each message received.
  virtual void OnMessage(const InstanceMessage& message) { (void)message; }
};

class CKvSingleApp;

class CSingleAppListerner : public CListenerBase<CSingleAppListerner> {
 public:
  explicit CSingleAppListerner(CKvSingleApp* owner) : m_owner(owner) {}
  ~CSingleAppListerner() override { StopListening(); }

  // A 7000 record: its type, then its text; anything else or a record that
  // does not hold what it counts is dropped.
  void OnNotification(uint32_t type, const NotificationBuffer& payload);

 protected:
  // Every sender is a new writer whose first record is number 0.
  bool AcceptRepeatedSequence() override { return true; }

 private:
  CKvSingleApp* m_owner;
};

class CKvSingleApp : public IKvSingleApp {
 public:
  // Creates the mutex, or takes over the one ClaimSingleInstance made;
  // starts the listener when no other instance holds it.
  CKvSingleApp();
  ~CKvSingleApp() override;
  CKvSingleApp(const CKvSingleApp&) = delete;
  CKvSingleApp& operator=(const CKvSingleApp&) = delete;

  // True when the mutex existed already. A mutex that could not be created
  // counts as a first instance.
  bool IsAnotherInstanceRunning() const;
  bool IsListening() const { return m_listener.IsListening(); }

 protected:
  // Stops delivering messages; the derived object calls it before its own
  // parts go, since OnMessage runs on another thread.
  void StopInstanceListener() { m_listener.StopListening(); }

 private:
  friend class CSingleAppListerner;

  HANDLE m_mutex = nullptr;
  DWORD m_creationResult = 0;
  CSingleAppListerner m_listener;
};

// A start's first step, before anything connects to a server: creates the
// account's mutex and answers whether this start is the first instance. A
// second start wakes the first and ends without building the application;
// the first start's claim passes to the CKvSingleApp built afterwards in
// this process.
bool ClaimSingleInstance();

// Writes one message into this account's single-instance slot; every error
// is ignored (there may be nobody listening).
void SendInstanceMessage(const std::u16string& text);
// The record SendInstanceMessage writes: sequence 0, type 7000, the text.
std::vector<BYTE> InstanceMessageRecord(const std::u16string& text);
