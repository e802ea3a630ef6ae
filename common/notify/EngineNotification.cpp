// Notification records and the subscriber's mailslot (see EngineNotification.h).
#include "EngineNotification.h"

#include "EngineByteStream.h"
#include "LocalComputerName.h"
#include "win/fs.h"
#include "win/strings.h"

namespace {

size_t PayloadSize(const EngineNotification& n) {
  switch (n.type) {
    case kNotifyStatus:
      return kStreamU32Size + 2 * kStreamF64Size;
    case kNotifyPercent:
      return kStreamF64Size;
    case kNotifyProgress:
      return kStreamF64Size + StreamTextSize(n.text);
    case kNotifyMapBlocks:
      return kStreamU8Size + 2 * kStreamU32Size;
    default:
      return 0;
  }
}

BYTE* PutPayload(BYTE* at, const EngineNotification& n) {
  switch (n.type) {
    case kNotifyStatus:
      at = PutStreamU32(at, n.status);
      at = PutStreamF64(at, n.percent);
      return PutStreamF64(at, n.estimated_end);
    case kNotifyPercent:
      return PutStreamF64(at, n.percent);
    case kNotifyProgress:
      at = PutStreamF64(at, n.percent);
      return PutStreamText(at, n.text);
    case kNotifyMapBlocks:
      at = PutStreamU8(at, n.value);
      at = PutStreamU32(at, n.first);
      return PutStreamU32(at, n.count);
    default:
      return at;
  }
}

bool IsLocalComputerName(const std::u16string& computer_name) {
  if (computer_name.empty()) return true;
  std::u16string own;
  GetLocalComputerName(own);
  return !own.empty() && _wcsicmp(computer_name.c_str(), own.c_str()) == 0;
}

bool IsLowerHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

// xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx in lower-case hexadecimal.
bool IsLowerCaseUuid(const std::u16string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != u'-' : !IsLowerHex(text[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<BYTE> SerializeEngineNotification(const EngineNotification& notification) {
  std::vector<BYTE> bytes(kStreamU32Size + StreamTextSize(notification.volume) + PayloadSize(notification));
  BYTE* at = PutStreamU32(bytes.data(), notification.type);
  at = PutStreamText(at, notification.volume);
  PutPayload(at, notification);
  return bytes;
}

EngineSubscriber::~EngineSubscriber() { CloseSubscriberMailslot(*this); }

bool IsAcceptedSubscriberAddress(const std::u16string& computer_name, const std::u16string& connection_id) {
  return (computer_name == u"." || IsLocalComputerName(computer_name)) && IsLowerCaseUuid(connection_id);
}

DWORD OpenSubscriberMailslot(EngineSubscriber& entry, const std::u16string& computer_name,
                             const std::u16string& connection_id) {
  std::u16string path = IsLocalComputerName(computer_name)
                            ? u"\\\\.\\mailslot\\" + connection_id
                            : u"\\\\" + computer_name + u"\\mailslot\\" + connection_id;
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  CloseSubscriberMailslot(entry);
  entry.handle = handle;
  entry.sequence = 0;
  return ERROR_SUCCESS;
}

void CloseSubscriberMailslot(EngineSubscriber& entry) {
  if (entry.handle != INVALID_HANDLE_VALUE) CloseHandle(entry.handle);
  entry.handle = INVALID_HANDLE_VALUE;
}

DWORD WriteEngineNotification(EngineSubscriber& entry, const EngineNotification& notification) {
  std::vector<BYTE> message = SerializeEngineNotification(notification);
  std::vector<BYTE> record(message.size() + kStreamU32Size, 0);
  PutStreamU32(record.data(), entry.sequence);
  std::copy(message.begin(), message.end(), record.begin() + kStreamU32Size);
  DWORD written = 0;
  // A mailslot write is all or nothing: the count needs no comparison.
  if (!WriteFile(entry.handle, record.data(), static_cast<DWORD>(record.size()), &written, nullptr))
    return GetLastError();
  ++entry.sequence;
  return ERROR_SUCCESS;
}
