// The WNet enumeration of the Windows network provider over the prefix's
// one computer: the network holds the workgroup, the workgroup holds the
// local computer, and the computer holds the shares recorded under
// LanManServer\Shares.
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/net/NetInternal.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/net.h"
#include "win/registry.h"
#include "win/strings.h"

namespace {

// Lets callers browse the network one level at a time, as a walk from container to container.
// WNetOpenEnumW builds the full list for one container and stores it in a handle object.
// WNetEnumResourceW then copies out as many entries per call as fit and advances a cursor, until
// WNetCloseEnum drops the handle. To go a level deeper, a caller opens a new enumeration with a
// returned entry as the container. The list is a snapshot, so a share recorded later shows up only
// in a new enumeration.
constexpr char16_t kSharesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\LanManServer\\Shares";

struct CResource {
  DWORD type;
  DWORD display_type;
  DWORD usage;
  std::u16string remote_name;
  std::u16string comment;
};

class CResourceEnum final : public win::KObject {
 public:
  explicit CResourceEnum(std::vector<CResource> items) : items_(std::move(items)) {}
  const char* TypeName() const override { return "NetResourceEnum"; }

  // Held for the whole of a WNetEnumResourceW call, so that two threads sharing a handle receive
  // different entries.
  std::mutex lock;
  // Filled by the constructor and only read afterwards.
  std::vector<CResource> items_;
  // Index of the first entry not yet returned; it moves only once entries have been copied out.
  std::size_t next = 0;
};

// "Name=value" of a share's REG_MULTI_SZ.
std::u16string Field(const std::vector<std::u16string>& lines, const std::u16string& name) {
  // The size test keeps the index of the '=' within the line, and the '=' test stops "Type" from
  // matching "TypeX=1". For "Type=1" the '=' sits at index 4 and the result is "1". Case matters,
  // and the first match wins.
  for (const std::u16string& line : lines)
    if (line.size() > name.size() && line[name.size()] == u'=' && line.compare(0, name.size(), name) == 0)
      return line.substr(name.size() + 1);
  return std::u16string();
}

// A missing Shares key yields an empty list, so the computer then enumerates as having no shares
// instead of failing.
std::vector<CResource> SharesOf(const std::u16string& computer, DWORD type_filter) {
  std::vector<CResource> shares;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSharesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return shares;
  for (DWORD index = 0;; ++index) {
    WCHAR name[16384];
    // Reset on each pass, because RegEnumValueW replaces it with the length of the name it
    // returned.
    DWORD name_size = 16384;
    if (RegEnumValueW(key, index, name, &name_size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::u16string share(name, name_size);
    // Skips the key's unnamed default value and hidden shares, whose names end in '$', such as
    // "C$".
    if (share.empty() || share.back() == u'$') continue;
    std::vector<std::u16string> lines;
    win::registry::GetMultiString(HKEY_LOCAL_MACHINE, kSharesKey, share, &lines);
    // A share counts as a printer only with "Type=1"; a missing or different type makes it a disk.
    const DWORD type = Field(lines, u"Type") == u"1" ? RESOURCETYPE_PRINT : RESOURCETYPE_DISK;
    if (type_filter != RESOURCETYPE_ANY && type_filter != type) continue;
    shares.push_back({type, RESOURCEDISPLAYTYPE_SHARE, RESOURCEUSAGE_CONNECTABLE, u"\\\\" + computer + u"\\" + share,
                      Field(lines, u"Remark")});
  }
  RegCloseKey(key);
  return shares;
}

std::size_t TextBytes(const std::u16string& text) { return (text.size() + 1) * sizeof(WCHAR); }

// Must match what WNetEnumResourceW writes for one entry: a structure and three terminated texts.
// The name "\\PC" takes (4 + 1) * 2 = 10 bytes.
std::size_t PackedSize(const CResource& item) {
  return sizeof(NETRESOURCEW) + TextBytes(item.remote_name) + TextBytes(item.comment) +
         TextBytes(win::net::kProviderName);
}

}  // namespace

DWORD WNetGetProviderNameW(DWORD net_type, LPWSTR provider_name, LPDWORD size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  if (net_type != WNNC_NET_LANMAN) return ERROR_NO_NETWORK;
  const std::u16string name = win::net::kProviderName;
  // The size counts characters including the terminator, not bytes: the 25-character name needs
  // 26. A null buffer is a way to ask for that number.
  if (!provider_name || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    return ERROR_MORE_DATA;
  }
  std::memcpy(provider_name, name.c_str(), TextBytes(name));
  return ERROR_SUCCESS;
}

DWORD WNetOpenEnumW(DWORD scope, DWORD type, DWORD usage, LPNETRESOURCEW container, HANDLE* handle) {
  if (!handle) return ERROR_INVALID_PARAMETER;
  *handle = nullptr;
  if (scope != RESOURCE_GLOBALNET) return ERROR_NOT_SUPPORTED;
  std::vector<CResource> items;
  const std::u16string remote = container && container->lpRemoteName ? container->lpRemoteName : u"";
  const std::u16string local = win::net::LocalComputerName();
  // Only a null container starts at the top. A container without a remote name leaves `remote`
  // empty, matches no branch below and ends in ERROR_BAD_NETPATH.
  if (!container) {
    items.push_back(
        {RESOURCETYPE_ANY, RESOURCEDISPLAYTYPE_NETWORK, RESOURCEUSAGE_CONTAINER, win::net::kProviderName, u""});
  } else if (remote.size() > 2 && remote[0] == u'\\' && remote[1] == u'\\') {
    const std::u16string computer = remote.substr(2);
    // A further backslash means a share, such as "\\PC\docs", which has nothing below it to
    // enumerate.
    if (computer.find(u'\\') != std::u16string::npos) return ERROR_NOT_CONTAINER;
    if (!win::net::IsLocalComputer(computer.c_str())) return ERROR_BAD_NETPATH;
    // Shares are connectable and never containers, so a caller asking only for containers gets an
    // empty enumeration, which still opens successfully. A usage of 0 accepts everything.
    if (usage == 0 || (usage & RESOURCEUSAGE_CONNECTABLE)) items = SharesOf(computer, type);
  } else if (_wcsicmp(remote.c_str(), win::net::kWorkgroup) == 0) {
    items.push_back({RESOURCETYPE_ANY, RESOURCEDISPLAYTYPE_SERVER, RESOURCEUSAGE_CONTAINER, u"\\\\" + local, u""});
  } else if (remote == win::net::kProviderName) {
    items.push_back({RESOURCETYPE_ANY, RESOURCEDISPLAYTYPE_DOMAIN, RESOURCEUSAGE_CONTAINER, win::net::kWorkgroup, u""});
  } else {
    return ERROR_BAD_NETPATH;
  }
  *handle = win::InsertHandle(std::make_shared<CResourceEnum>(std::move(items)));
  return *handle ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

DWORD WNetEnumResourceW(HANDLE handle, LPDWORD count, LPVOID buffer, LPDWORD buffer_size) {
  auto enumeration = win::LookupHandleAs<CResourceEnum>(handle);
  if (!enumeration) return ERROR_INVALID_HANDLE;
  if (!count || !buffer_size) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(enumeration->lock);
  const std::vector<CResource>& items = enumeration->items_;
  // Also the answer to the first call on an empty list.
  if (enumeration->next >= items.size()) {
    *count = 0;
    return ERROR_NO_MORE_ITEMS;
  }
  // How many fit: the structures first, every text after them.
  std::size_t fit = 0, used = 0;
  while (enumeration->next + fit < items.size() && fit < *count) {
    std::size_t need = PackedSize(items[enumeration->next + fit]);
    // Entries are returned whole or not at all. With needs of 200 and 180 bytes and a buffer of
    // 300, one entry fits and the second waits for the next call.
    if (used + need > *buffer_size) break;
    used += need;
    ++fit;
  }
  // The cursor stays put, so the caller can retry with a buffer of the reported size and get this
  // same entry.
  if (fit == 0) {
    *buffer_size = static_cast<DWORD>(PackedSize(items[enumeration->next]));
    return ERROR_MORE_DATA;
  }
  if (!buffer) return ERROR_INVALID_PARAMETER;
  auto* records = static_cast<NETRESOURCEW*>(buffer);
  // The texts begin right after the last structure, so `fit` has to be final before anything is
  // written.
  WCHAR* text = reinterpret_cast<WCHAR*>(records + fit);
  // Copies a text with its terminator and returns where it landed. The records therefore point
  // into the caller's buffer and stay valid after the handle is closed.
  auto put = [&text](const std::u16string& value) {
    WCHAR* start = text;
    std::memcpy(start, value.c_str(), TextBytes(value));
    text += value.size() + 1;
    return start;
  };
  for (std::size_t i = 0; i < fit; ++i) {
    const CResource& item = items[enumeration->next + i];
    records[i] =
        NETRESOURCEW{RESOURCE_GLOBALNET, item.type, item.display_type, item.usage, nullptr, nullptr, nullptr, nullptr};
    records[i].lpRemoteName = put(item.remote_name);
    records[i].lpComment = put(item.comment);
    records[i].lpProvider = put(win::net::kProviderName);
  }
  enumeration->next += fit;
  *count = static_cast<DWORD>(fit);
  return ERROR_SUCCESS;
}

DWORD WNetCloseEnum(HANDLE handle) {
  // The typed lookup comes first so that a handle to some other kind of object is refused and not
  // removed.
  if (!win::LookupHandleAs<CResourceEnum>(handle)) return ERROR_INVALID_HANDLE;
  win::RemoveHandle(handle);
  return ERROR_SUCCESS;
}
