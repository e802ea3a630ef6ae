// The network and file browser (see KvBrowser.h).
#include "utils/KvBrowser.h"

#include <memory>

#include "common/access/ClientImpersonation.h"
#include "utils/BstrText.h"
#include "utils/FolderCreation.h"
#include "utils/KvFolder.h"
#include "utils/NullSessionShares.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/net.h"
#include "win/uniquehandle.h"

namespace nq2utils {

namespace {

constexpr DWORD kComputerKinds = SV_TYPE_NT | SV_TYPE_WINDOWS;
constexpr DWORD kShareBufferBytes = 16384;
constexpr DWORD kProviderNameChars = 512;

HRESULT FromWin32(DWORD error) { return HRESULT_FROM_WIN32(error); }

}  // namespace

HRESULT CKvBrowser::Enumerate(Collector collect, const std::u16string& argument, INQ2Folder** folder) {
  std::lock_guard<std::mutex> guard(m_lock);
  win::atl::CComObject<CKvFolder>* list = nullptr;
  HRESULT hr = win::atl::CComObject<CKvFolder>::CreateInstance(&list);
  if (FAILED(hr)) return hr;
  std::vector<Entry> entries;
  DWORD error = collect(argument, &entries);
  if (error != ERROR_SUCCESS) {
    list->Release();
    return FromWin32(error);
  }
  for (const Entry& entry : entries) list->AddItem(entry.name, entry.type);
  if (!folder) {
    list->Release();
    return E_POINTER;
  }
  *folder = list;  // the creation's reference goes to the caller
  return S_OK;
}

DWORD CKvBrowser::CollectServers(DWORD server_type, const std::u16string& domain, EFileType type,
                                 std::vector<Entry>* entries) {
  DWORD resume = 0;
  for (;;) {
    BYTE* buffer = nullptr;
    DWORD read = 0, total = 0;
    NET_API_STATUS status = NetServerEnum(nullptr, 101, &buffer, MAX_PREFERRED_LENGTH, &read, &total, server_type,
                                          domain.empty() ? nullptr : domain.c_str(), &resume);
    if (status == NERR_Success || status == ERROR_MORE_DATA) {
      auto* info = reinterpret_cast<SERVER_INFO_101*>(buffer);
      for (DWORD i = 0; buffer && i < read; ++i) entries->push_back({info[i].sv101_name, type});
    }
    if (buffer) NetApiBufferFree(buffer);
    if (status == ERROR_MORE_DATA) continue;
    return status;
  }
}

DWORD CKvBrowser::CollectDomains(const std::u16string&, std::vector<Entry>* entries) {
  return CollectServers(SV_TYPE_DOMAIN_ENUM, std::u16string(), eDomain, entries);
}

DWORD CKvBrowser::CollectComputers(const std::u16string& domain, std::vector<Entry>* entries) {
  return CollectServers(kComputerKinds, domain, eComputer, entries);
}

DWORD CKvBrowser::CollectShares(const std::u16string& computer, std::vector<Entry>* entries) {
  if (computer.empty()) return ERROR_INVALID_PARAMETER;
  std::u16string remote = computer[0] == u'\\' ? computer : u"\\\\" + computer;

  WCHAR provider[kProviderNameChars] = {};
  DWORD provider_size = kProviderNameChars;
  if (DWORD error = WNetGetProviderNameW(WNNC_NET_LANMAN, provider, &provider_size); error != ERROR_SUCCESS)
    return error;

  NETRESOURCEW container{};
  container.dwScope = RESOURCE_GLOBALNET;
  container.dwType = RESOURCETYPE_ANY;
  container.dwDisplayType = RESOURCEDISPLAYTYPE_SHARE;
  container.dwUsage = RESOURCEUSAGE_CONNECTABLE;
  container.lpRemoteName = remote.data();
  container.lpProvider = provider;
  HANDLE enumeration = nullptr;
  if (DWORD error =
          WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, RESOURCEUSAGE_CONNECTABLE, &container, &enumeration);
      error != ERROR_SUCCESS)
    return error;

  // One fetch into one buffer: entries beyond it are not listed.
  auto buffer = std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[kShareBufferBytes]());
  if (!buffer) {
    WNetCloseEnum(enumeration);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  DWORD count = 0xFFFFFFFF;
  DWORD size = kShareBufferBytes;
  DWORD error = WNetEnumResourceW(enumeration, &count, buffer.get(), &size);
  if (error == ERROR_SUCCESS || error == ERROR_NO_MORE_ITEMS) {
    auto* resources = reinterpret_cast<NETRESOURCEW*>(buffer.get());
    for (DWORD i = 0; error == ERROR_SUCCESS && i < count; ++i)
      if (resources[i].dwDisplayType == RESOURCEDISPLAYTYPE_SHARE && resources[i].lpRemoteName)
        entries->push_back({resources[i].lpRemoteName, eSharePoint});
    error = ERROR_SUCCESS;
  }
  WNetCloseEnum(enumeration);
  return error;
}

DWORD CKvBrowser::CollectFiles(const std::u16string& folder, std::vector<Entry>* entries) {
  CClientImpersonation client;
  if (!client.Acting()) return ERROR_ACCESS_DENIED;
  std::u16string pattern = folder;
  if (!pattern.empty() && pattern.back() != u'\\') pattern += u'\\';
  pattern += u"*.*";

  WIN32_FIND_DATAW data{};
  win::UniqueFindHandle find(FindFirstFileW(pattern.c_str(), &data));
  if (!find) {
    // A folder that is missing lists nothing; one the client may not read
    // is refused, so that it cannot tell an empty folder from a closed one.
    DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED ? error : ERROR_SUCCESS;
  }
  std::vector<Entry> folders;
  do {
    const std::u16string name = data.cFileName;
    if (name == u"." || name == u"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      folders.push_back({name, eDirectory});
    } else {
      entries->push_back({name, eFile});
    }
  } while (FindNextFileW(find.Get(), &data));
  entries->insert(entries->end(), folders.begin(), folders.end());
  return ERROR_SUCCESS;
}

HRESULT CKvBrowser::EnumDomains(INQ2Folder** folder) { return Enumerate(&CollectDomains, std::u16string(), folder); }

HRESULT CKvBrowser::EnumComputers(BSTR domain, INQ2Folder** folder) {
  return Enumerate(&CollectComputers, TextUpToNul(domain), folder);
}

HRESULT CKvBrowser::EnumFiles(BSTR folder_path, INQ2Folder** folder) {
  return Enumerate(&CollectFiles, TextUpToNul(folder_path), folder);
}

HRESULT CKvBrowser::EnumSharePoints(BSTR computer, INQ2Folder** folder) {
  return Enumerate(&CollectShares, TextUpToNul(computer), folder);
}

HRESULT CKvBrowser::VerifyFilePath(BSTR path, LONG* status) {
  if (!status) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  CClientImpersonation client;
  DWORD attributes = client.Acting() ? GetFileAttributesW(TextUpToNul(path).c_str()) : INVALID_FILE_ATTRIBUTES;
  *status = static_cast<LONG>(attributes);
  return S_OK;
}

HRESULT CKvBrowser::CreateFolder(BSTR path) {
  std::lock_guard<std::mutex> guard(m_lock);
  CClientImpersonation client;
  if (!client.Acting()) return E_ACCESSDENIED;
  return FromWin32(CreateFolderPath(TextUpToNul(path)));
}

HRESULT CKvBrowser::ReadFileContent(BSTR path, BSTR* content) {
  if (!path || !content) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  CClientImpersonation client;
  if (!client.Acting()) return E_ACCESSDENIED;
  // A plain file only, never waiting: a FIFO the caller names would hold
  // the browser's lock, and so every other caller, until someone writes.
  win::UniqueHandle file(
      win::fs::OpenPlainFileToRead(TextUpToNul(path).c_str(), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  if (file.Get() == INVALID_HANDLE_VALUE) return FromWin32(GetLastError());
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetFileSize(file.Get(), nullptr);
  if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return FromWin32(GetLastError());

  // The bytes, one zero byte more when their count is odd, and a zero
  // character, in a text of that many bytes.
  const uint64_t total = static_cast<uint64_t>(size) + (size % 2) + 2;
  if (total > 0xFFFFFFFFu) return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
  BSTR text = SysAllocStringByteLen(nullptr, static_cast<UINT>(total));
  if (!text) return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
  BYTE* bytes = reinterpret_cast<BYTE*>(text);
  std::fill(bytes, bytes + total, BYTE{0});
  DWORD done = 0;
  while (done < size) {
    DWORD got = 0;
    if (!ReadFile(file.Get(), bytes + done, size - done, &got, nullptr)) {
      DWORD error = GetLastError();
      SysFreeString(text);
      return FromWin32(error);
    }
    if (got == 0) break;  // the file shrank while it was read: the rest stays zero
    done += got;
  }
  *content = text;
  return S_OK;
}

HRESULT CKvBrowser::get_UseMasterBrowser(VARIANT_BOOL* use) {
  if (!use) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *use = m_use_master_browser;
  return S_OK;
}

HRESULT CKvBrowser::put_UseMasterBrowser(VARIANT_BOOL use) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_use_master_browser = use;
  return S_OK;
}

HRESULT CKvBrowser::CreateNullSessionShare(BSTR computer_name, BSTR share_name) {
  return ChangeNullSessionShare(computer_name, share_name, true);
}

HRESULT CKvBrowser::DeleteNullSessionShare(BSTR computer_name, BSTR share_name) {
  return ChangeNullSessionShare(computer_name, share_name, false);
}

HRESULT CKvBrowser::ChangeNullSessionShare(BSTR computer_name, BSTR share_name, bool create) {
  std::lock_guard<std::mutex> guard(m_lock);
  CClientImpersonation client;
  // Opening a share to anonymous callers is an administrator's decision.
  if (!client.Acting() || !client.IsAdministrator()) return E_ACCESSDENIED;
  return ChangeNullSessionShareList(computer_name ? TextUpToNul(computer_name) : std::u16string(),
                                    TextUpToNul(share_name), computer_name == nullptr, create);
}

}  // namespace nq2utils
