// The registry from kernel mode: ZwOpenKey on "\Registry\Machine\…" and
// "\Registry\User\…" names (or relative to an open key), ZwQueryValueKey in
// the full and partial information classes with the short-buffer answers
// drivers probe with, and the registry callbacks, which see the queries made
// through these calls.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/core/CaseFold.h"
#include "platform/kernel/KernelInternal.h"
#include "win/registry.h"

namespace win::kernel {
namespace {

// A key opened by ZwOpenKey, as a handle object; closing the handle closes it.
class CKeyHandle : public KObject {
 public:
  // Takes over an already opened key, which the destructor closes.
  explicit CKeyHandle(HKEY key) : key(key) {}
  ~CKeyHandle() override { RegCloseKey(key); }
  const char* TypeName() const override { return "Key"; }
  HKEY key;
};

struct CCallbacks {
  std::mutex lock;
  std::map<LONGLONG, std::pair<PEX_CALLBACK_FUNCTION, PVOID>> routines;
  // Counts up without reuse, so an old cookie cannot remove a later registration, and 0 matches
  // none.
  LONGLONG next_cookie = 1;
};
CCallbacks& Callbacks() {
  static CCallbacks* callbacks = new CCallbacks;
  return *callbacks;
}

// Errors without a case of their own become STATUS_UNSUCCESSFUL, so a caller can tell apart just
// the ones listed.
NTSTATUS StatusOfRegistryError(LSTATUS error) {
  switch (error) {
    case ERROR_SUCCESS:
      return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
      return STATUS_ACCESS_DENIED;
    case ERROR_INVALID_HANDLE:
      return STATUS_INVALID_HANDLE;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

bool StartsWithNoCase(const std::u16string& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() &&
         win::core::EqualNoCase(std::u16string_view(text).substr(0, prefix.size()), prefix);
}

}  // namespace

// Calls the routines in order of registration, since the map is sorted by rising cookie. The first
// failure ends the round and becomes the result, which ZwQueryValueKey takes as a refusal.
NTSTATUS NotifyRegistryCallbacks(REG_NOTIFY_CLASS notify_class, PVOID argument) {
  std::vector<std::pair<PEX_CALLBACK_FUNCTION, PVOID>> routines;
  {
    auto& callbacks = Callbacks();
    std::lock_guard<std::mutex> guard(callbacks.lock);
    // The mutex is not recursive. Calling from a copy after releasing it lets a callback query the
    // registry or unregister itself without deadlocking.
    for (const auto& entry : callbacks.routines) routines.push_back(entry.second);
  }
  for (const auto& [routine, context] : routines) {
    const NTSTATUS status = routine(context, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(notify_class)), argument);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

}  // namespace win::kernel

using namespace win::kernel;

extern "C" {

NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes) {
  *key = nullptr;
  if (!attributes || !attributes->ObjectName) return STATUS_OBJECT_NAME_INVALID;
  std::u16string name(attributes->ObjectName->Buffer, attributes->ObjectName->Length / 2);
  HKEY root = nullptr;
  if (attributes->RootDirectory) {
    auto parent = win::LookupHandleAs<CKeyHandle>(attributes->RootDirectory);
    if (!parent) return STATUS_INVALID_HANDLE;
    // A relative name is passed on as it stands, without looking for a \Registry prefix.
    root = parent->key;
  } else if (StartsWithNoCase(name, u"\\Registry\\Machine\\") || StartsWithNoCase(name, u"\\Registry\\Machine")) {
    root = HKEY_LOCAL_MACHINE;
    // The prefix with its closing backslash is 18 characters, so \Registry\Machine\Software leaves
    // Software. The bare root has 17 and leaves an empty name.
    name = name.size() > 18 ? name.substr(18) : u"";
  } else if (StartsWithNoCase(name, u"\\Registry\\User\\")) {
    root = HKEY_USERS;
    // Here the prefix with its closing backslash is 15 characters.
    name = name.substr(15);
  } else {
    return STATUS_OBJECT_PATH_SYNTAX_BAD;
  }
  HKEY opened = nullptr;
  // The access mask is reduced to two cases: asking to set values or create subkeys opens for
  // reading and writing, and anything else for reading.
  const REGSAM sam = (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) ? KEY_READ | KEY_WRITE : KEY_READ;
  const LSTATUS error = RegOpenKeyExW(root, name.c_str(), 0, sam, &opened);
  if (error != ERROR_SUCCESS) return StatusOfRegistryError(error);
  *key = win::InsertHandle(std::make_shared<CKeyHandle>(opened));
  return STATUS_SUCCESS;
}

// Lets the callbacks refuse first, then reads the whole value and lays it out in the requested
// class. The size of the caller's buffer is judged last.
NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING name, KEY_VALUE_INFORMATION_CLASS info_class, PVOID information,
                         ULONG length, PULONG result_length) {
  auto opened = win::LookupHandleAs<CKeyHandle>(key);
  if (!opened) return STATUS_INVALID_HANDLE;
  std::u16string value_name = name && name->Buffer ? std::u16string(name->Buffer, name->Length / 2) : u"";

  REG_QUERY_VALUE_KEY_INFORMATION notice{opened.get(), name, info_class, information, length, result_length};
  if (NTSTATUS refused = NotifyRegistryCallbacks(RegNtPreQueryValueKey, &notice); !NT_SUCCESS(refused)) return refused;

  DWORD type = 0;
  DWORD size = 0;
  // The first call gets the size and the second the bytes. A value that grows in between makes the
  // second call fail, and that error is returned instead of cut data.
  LSTATUS error = RegQueryValueExW(opened->key, value_name.c_str(), nullptr, &type, nullptr, &size);
  if (error != ERROR_SUCCESS) return StatusOfRegistryError(error);
  // At least one byte, because an empty vector may give a null pointer, which would turn the
  // second call into another size query.
  std::vector<BYTE> data(size ? size : 1);
  error = RegQueryValueExW(opened->key, value_name.c_str(), nullptr, &type, data.data(), &size);
  if (error != ERROR_SUCCESS) return StatusOfRegistryError(error);

  ULONG fixed = 0;
  ULONG data_offset = 0;
  const ULONG name_bytes = static_cast<ULONG>(value_name.size() * 2);
  switch (info_class) {
    case KeyValueFullInformation:
      fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
      // The data follows the name, rounded up to 8 bytes. With Name at offset 20, the value name
      // Start takes 10 bytes, so 30 becomes 32.
      data_offset = (fixed + name_bytes + 7) & ~7u;
      break;
    case KeyValuePartialInformation:
      fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
      // This class carries no name, so the data follows the header directly: with Data at 12, a
      // 4-byte value needs 16 bytes.
      data_offset = fixed;
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  const ULONG needed = data_offset + size;
  // Stored before the length tests, so both short-buffer answers tell the caller how much to
  // allocate.
  if (result_length) *result_length = needed;
  // There are two short answers. Below the fixed part nothing is written to the buffer; from there
  // up to the full size the header fields are filled in and STATUS_BUFFER_OVERFLOW is returned
  // without name or data.
  if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
  auto* bytes = static_cast<BYTE*>(information);
  if (info_class == KeyValueFullInformation) {
    auto* full = static_cast<KEY_VALUE_FULL_INFORMATION*>(information);
    full->TitleIndex = 0;
    full->Type = type;
    full->DataOffset = data_offset;
    full->DataLength = size;
    full->NameLength = name_bytes;
    if (length < needed) return STATUS_BUFFER_OVERFLOW;
    std::memcpy(full->Name, value_name.data(), name_bytes);
  } else {
    auto* partial = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(information);
    partial->TitleIndex = 0;
    partial->Type = type;
    partial->DataLength = size;
    if (length < needed) return STATUS_BUFFER_OVERFLOW;
  }
  // Reached by both classes once the buffer is known to hold everything; data_offset already
  // reflects the class.
  std::memcpy(bytes + data_offset, data.data(), size);
  return STATUS_SUCCESS;
}

NTSTATUS CmRegisterCallback(PEX_CALLBACK_FUNCTION function, PVOID context, LARGE_INTEGER* cookie) {
  auto& callbacks = Callbacks();
  std::lock_guard<std::mutex> guard(callbacks.lock);
  // The cookie is the sole key for removal, so registering the same function twice gives two
  // entries that are called and removed separately.
  cookie->QuadPart = callbacks.next_cookie++;
  callbacks.routines[cookie->QuadPart] = {function, context};
  return STATUS_SUCCESS;
}

NTSTATUS CmUnRegisterCallback(LARGE_INTEGER cookie) {
  auto& callbacks = Callbacks();
  std::lock_guard<std::mutex> guard(callbacks.lock);
  // An unknown cookie, or one already removed, gives STATUS_INVALID_PARAMETER.
  return callbacks.routines.erase(cookie.QuadPart) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

}  // extern "C"
