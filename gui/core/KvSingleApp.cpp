/*
 * Lets one running instance of the program be recognised by a named mutex and reached through a
 * mailslot. ClaimSingleInstance may create the mutex early; the CKvSingleApp built later takes
 * over that handle and its result, and listens only if it was first. Another start can pass its
 * text on with SendInstanceMessage, which reaches the first one's OnMessage through the listener.
 */
#include "gui/core/KvSingleApp.h"

#include <utility>

#include "common/bytes/ByteWriter.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/sync.h"

void CSingleAppListerner::OnNotification(uint32_t type, const NotificationBuffer& payload) {
  if (type != kInstanceMessageType) return;
  InstanceMessage message;
  message.text.clear();
  ReadCursor at(payload);
  // A payload too short for either field is dropped, so the owner never gets a half-read message.
  if (!ReadInt32At(&message.type, at) || !ReadStringAt(&message.text, at)) return;
  m_owner->OnMessage(message);
}

namespace {

// The mutex ClaimSingleInstance created, until an application object takes
// it over. Creating the named mutex again in this process would find it
// existing and take this start for a second one.
struct PendingClaim {
  HANDLE mutex = nullptr;
  DWORD result = 0;
};

PendingClaim& Pending() {
  static PendingClaim claim;
  return claim;
}

}  // namespace

bool ClaimSingleInstance() {
  PendingClaim& claim = Pending();
  if (!claim.mutex) {
    claim.mutex = CreateMutexW(nullptr, FALSE, kSingleAppMutexName);
    // Must directly follow the creation: for an existing mutex CreateMutexW still returns a valid
    // handle, and only the last error tells the difference.
    claim.result = GetLastError();
  }
  return claim.result != ERROR_ALREADY_EXISTS;
}

CKvSingleApp::CKvSingleApp() : m_listener(this) {
  PendingClaim& claim = Pending();
  if (claim.mutex) {
    // The exchange empties the claim, so the handle has one owner and is closed once, in the
    // destructor.
    m_mutex = std::exchange(claim.mutex, nullptr);
    m_creationResult = claim.result;
  } else {
    m_mutex = CreateMutexW(nullptr, FALSE, kSingleAppMutexName);
    m_creationResult = GetLastError();
  }
  if (m_creationResult != ERROR_ALREADY_EXISTS) m_listener.StartListening(kSingleAppConnectionId);
}

CKvSingleApp::~CKvSingleApp() {
  m_listener.StopListening();
  if (m_mutex) CloseHandle(m_mutex);
}

bool CKvSingleApp::IsAnotherInstanceRunning() const { return m_creationResult == ERROR_ALREADY_EXISTS; }

std::vector<BYTE> InstanceMessageRecord(const std::u16string& text) {
  std::vector<BYTE> record;
  CByteWriter out(record);
  out.U32(0);
  out.U32(kInstanceMessageType);
  out.Text(text);
  return record;
}

void SendInstanceMessage(const std::u16string& text) {
  const std::vector<BYTE> record = InstanceMessageRecord(text);
  const HANDLE slot =
      CreateFileW((std::u16string(u"\\\\.\\mailslot\\") + kSingleAppConnectionId).c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (slot == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(slot, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(slot);
}
