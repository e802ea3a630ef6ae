// A tool's subscribers (see ToolSubscribers.h).
#include "common/toolframe/ToolSubscribers.h"

#include "common/access/CallerAccess.h"
#include "common/notify/SubscriberAddress.h"
#include "common/notify/ToolNotification.h"
#include "win/fs.h"
#include "win/oleauto.h"
#include "win/uniquehandle.h"

// Turns the COM strings of a tool's callers into calls on the shared subscriber set, adding the
// caller's account, and serializes notifications before handing them to the same set. The address
// is checked before the mailslot is opened, so an unacceptable name never reaches CreateFileW.
HRESULT CToolSubscribers::Subscribe(BSTR computer_name, BSTR connection_id) {
  const std::u16string computer = win::TextOf(computer_name);
  const std::u16string id = win::TextOf(connection_id);
  if (!IsAcceptedSubscriberAddress(computer, id)) return E_INVALIDARG;
  // A tool's client learns here that its mailslot cannot be reached.
  win::UniqueHandle slot(CreateFileW(SubscriberMailslotPath(computer, id).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // The handle only proves that the mailslot can be opened for writing; the set is given the
  // address, not the handle.
  if (!slot) return E_FAIL;
  return m_set.Subscribe(computer, id, CallerAccount());
}

HRESULT CToolSubscribers::UnSubscribe(BSTR computer_name, BSTR connection_id) {
  // A tool answers E_FAIL for a pair it does not hold.
  const HRESULT hr = m_set.UnSubscribe(win::TextOf(computer_name), win::TextOf(connection_id), CallerAccount());
  // S_FALSE counts as a success in COM, so passing it on would hide from the client that nothing
  // was removed.
  return hr == S_FALSE ? E_FAIL : hr;
}

void CToolSubscribers::BroadcastNotification(LONG type, LONG value) {
  m_set.Broadcast(SerializeToolNotification(type, value));
}

void CToolSubscribers::BroadcastTextNotification(LONG type, LONG value, const std::u16string& text) {
  m_set.Broadcast(SerializeToolTextNotification(type, value, text));
}

void CToolSubscribers::Broadcast(const std::vector<BYTE>& message) { m_set.Broadcast(message); }
