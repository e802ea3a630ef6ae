// The catalog store of the trust library (see win/wintrust.h).
#include <memory>
#include <string>
#include <vector>

#include "platform/security/CryptoLibrary.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/uniquehandle.h"
#include "win/wintrust.h"

namespace {

// The driver-verification subsystem, the default one.
constexpr GUID kDriverActionVerify = {0xF750E6C3, 0x38EE, 0x11D1, {0x85, 0xE5, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};
// A certificate trust list: what a catalog's signed content is.
constexpr const char* kTrustListOid = "1.3.6.1.4.1.311.10.1";
// Catalogs are small; a larger file is refused rather than read whole.
constexpr LONGLONG kLargestCatalog = 64LL << 20;

struct Context {
  std::u16string store;  // CatRoot\{subsystem}
};

struct CatalogInfo {
  std::u16string path;
};

std::u16string StoreOf(const GUID& subsystem) {
  WCHAR system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  WCHAR guid[40] = {};
  StringFromGUID2(subsystem, guid, 40);
  return std::u16string(system, length) + u"\\CatRoot\\" + guid;
}

// The name after the last separator.
std::u16string FileNameOf(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"\\/:");
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

bool IsPlainName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"\\/:") == std::u16string_view::npos;
}

// The file's bytes through the machine's own file calls, or a Win32 error.
DWORD ReadCatalog(LPCWSTR path, std::vector<unsigned char>* bytes) {
  win::UniqueHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return GetLastError();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size)) return GetLastError();
  if (size.QuadPart <= 0 || size.QuadPart > kLargestCatalog) return ERROR_BAD_FORMAT;
  bytes->resize(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  if (!ReadFile(file.Get(), bytes->data(), static_cast<DWORD>(bytes->size()), &read, nullptr)) return GetLastError();
  if (read != bytes->size()) return ERROR_BAD_FORMAT;
  return ERROR_SUCCESS;
}

// A DER PKCS #7 SignedData holding a certificate trust list, nothing after it.
bool IsCatalog(const std::vector<unsigned char>& bytes) {
  const win::security::CryptoLibrary* crypto = win::security::LoadCrypto();
  if (!crypto) return false;
  const unsigned char* at = bytes.data();
  std::unique_ptr<PKCS7, decltype(crypto->pkcs7_free)> message(
      crypto->d2i_pkcs7(nullptr, &at, static_cast<long>(bytes.size())), crypto->pkcs7_free);
  if (!message || at != bytes.data() + bytes.size() || crypto->obj2nid(message->type) != NID_pkcs7_signed) return false;
  const PKCS7* content = message->d.sign ? message->d.sign->contents : nullptr;
  if (!content || !content->type) return false;
  char oid[64] = {};
  return crypto->obj2txt(oid, sizeof oid, content->type, 1) > 0 && std::string(oid) == kTrustListOid;
}

}  // namespace

BOOL CryptCATAdminAcquireContext(HCATADMIN* admin, const GUID* subsystem, DWORD flags) {
  if (!admin || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *admin = new Context{StoreOf(subsystem ? *subsystem : kDriverActionVerify)};
  return TRUE;
}

HCATINFO CryptCATAdminAddCatalog(HCATADMIN admin, LPCWSTR catalog_file, LPCWSTR member_name, DWORD flags) {
  auto* context = static_cast<Context*>(admin);
  if (!context || !catalog_file || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string member = member_name ? std::u16string(member_name) : FileNameOf(catalog_file);
  if (!IsPlainName(member)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<unsigned char> bytes;
  if (DWORD error = ReadCatalog(catalog_file, &bytes); error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  if (!IsCatalog(bytes)) {
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  // Written beside and renamed into place: a store never holds half a catalog.
  const std::u16string catroot = context->store.substr(0, context->store.find_last_of(u'\\'));
  for (const std::u16string& folder : {catroot, context->store})
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return nullptr;
  const std::u16string target = context->store + u"\\" + member;
  const std::u16string partial = target + u".new";
  if (!CopyFileW(catalog_file, partial.c_str(), FALSE)) return nullptr;
  if (!MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = GetLastError();
    DeleteFileW(partial.c_str());
    SetLastError(error);
    return nullptr;
  }
  return new CatalogInfo{target};
}

BOOL CryptCATAdminReleaseCatalogContext(HCATADMIN admin, HCATINFO catalog, DWORD) {
  if (!admin || !catalog) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  delete static_cast<CatalogInfo*>(catalog);
  return TRUE;
}

BOOL CryptCATAdminRemoveCatalog(HCATADMIN admin, LPCWSTR member_name, DWORD flags) {
  auto* context = static_cast<Context*>(admin);
  if (!context || !member_name || flags != 0 || !IsPlainName(member_name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return DeleteFileW((context->store + u"\\" + member_name).c_str());
}

BOOL CryptCATAdminReleaseContext(HCATADMIN admin, DWORD) {
  if (!admin) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  delete static_cast<Context*>(admin);
  return TRUE;
}
