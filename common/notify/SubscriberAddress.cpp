// Connection ids and the subscriber address rule (see SubscriberAddress.h).
#include "common/notify/SubscriberAddress.h"

#include "common/notify/LocalComputerName.h"
#include "win/core.h"
#include "win/strings.h"

namespace {

bool IsLocalComputerName(const std::u16string& computer_name) {
  // The empty name means this computer; "." is not recognised here, so callers that accept it test
  // for it themselves.
  if (computer_name.empty()) return true;
  std::u16string own;
  GetLocalComputerName(own);
  // When the own name is unknown, only the empty name counts as local.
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

std::u16string NewConnectionId() {
  GUID guid{};
  CoCreateGuid(&guid);
  WCHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  // StringFromGUID2 writes 38 characters and a terminating null, which fit the 40; index 1 skips
  // the opening brace.
  std::u16string id(text + 1, 36);  // without the braces
  CharLowerBuffW(id.data(), 36);
  return id;
}

bool IsAcceptedSubscriberAddress(const std::u16string& computer_name, const std::u16string& connection_id) {
  // The id is tested as given, so braces or upper case are refused here, though SubscriptionKey
  // takes both.
  return (computer_name == u"." || IsLocalComputerName(computer_name)) && IsLowerCaseUuid(connection_id);
}

std::u16string SubscriptionKey(const std::u16string& computer_name, const std::u16string& connection_id) {
  if (computer_name != u"." && !IsLocalComputerName(computer_name)) return {};
  std::u16string id = connection_id;
  // 38 is the 36 characters plus two braces; they must go before the UUID check, which wants
  // exactly 36.
  if (id.size() == 38 && id.front() == u'{' && id.back() == u'}') id = id.substr(1, 36);
  CharLowerBuffW(id.data(), static_cast<DWORD>(id.size()));
  if (!IsLowerCaseUuid(id)) return {};
  // The pair is the subscriber: the same id under another spelling of this
  // computer ("", "." or its name) is a subscriber of its own.
  std::u16string computer = computer_name;
  CharLowerBuffW(computer.data(), static_cast<DWORD>(computer.size()));
  // "PC1" gives "pc1\<id>", "." gives ".\<id>" and the empty name "\<id>".
  return computer + u'\\' + id;
}

std::u16string SubscriberMailslotPath(const std::u16string& computer_name, const std::u16string& connection_id) {
  // "." takes the second branch unless it is the own name, and gives the same "\\.\mailslot\<id>".
  return IsLocalComputerName(computer_name) ? u"\\\\.\\mailslot\\" + connection_id
                                            : u"\\\\" + computer_name + u"\\mailslot\\" + connection_id;
}
