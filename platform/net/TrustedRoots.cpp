// The machine's trusted roots (see win/wincrypt.h): the system store
// "ROOT" as Windows keeps it in the registry, and the certificates the
// https connections of the Internet client add to the host's authorities.
#include <cstdio>
#include <cstring>

#include "platform/security/CryptoLibrary.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/text.h"
#include "win/uniquehandle.h"
#include "win/wincrypt.h"

namespace {

// Writes root certificates to the registry and reads them back. Each one has its own subkey, named
// by the SHA-1 of its encoded bytes, whose Blob value is a list of properties with twelve-byte
// headers. CertAddEncodedCertificateToStore checks the input and stores a blob with a single
// property. MachineRootCertificates walks the subkeys, extracts the certificate property and
// checks it again, so malformed entries are left out. The store handle is a fixed marker that the
// functions compare against; opening or closing it changes no state.
constexpr char16_t kRootCertificates[] = u"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates";
constexpr char16_t kBlob[] = u"Blob";
// The one store handle handed out: the store has no state of its own.
HCERTSTORE const kRootStore = reinterpret_cast<HCERTSTORE>(static_cast<ULONG_PTR>(0x524F4F54));

// Whether `der` is exactly one X.509 certificate.
bool IsCertificate(const std::string& der) {
  const win::security::CryptoLibrary* crypto = win::security::LoadCrypto();
  if (!crypto) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  X509* certificate = crypto->d2i_x509(nullptr, &bytes, static_cast<long>(der.size()));
  // d2i_X509 moves `bytes` past what it parsed, so trailing data leaves the pointer short of the
  // end and the input is refused.
  const bool whole = certificate && bytes == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
  crypto->x509_free(certificate);
  return whole;
}

// Of a certificate IsCertificate accepted (so with the library loaded).
std::u16string Thumbprint(const std::string& der) {
  const win::security::CryptoLibrary* crypto = win::security::LoadCrypto();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  crypto->evp_digest(der.data(), der.size(), digest, &length, crypto->evp_sha1(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    // Two uppercase digits per byte, so 0x0A becomes "0A" and the 20 bytes of a SHA-1 give a
    // 40-character key name. The third character of `pair` is for the terminator.
    std::snprintf(pair, sizeof pair, "%02X", digest[i]);
    hex += pair;
  }
  return win::FromUtf8(hex);
}

// Lowest byte first, whatever the host's byte order: 0x320 is written as 20 03 00 00. GetDword
// reads the same layout.
void PutDword(std::string& out, DWORD value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

DWORD GetDword(const BYTE* at) {
  // Each byte is widened before the shift; as a plain int, a high byte of 0x80 or more would not
  // fit when shifted by 24.
  return static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 | static_cast<DWORD>(at[2]) << 16 |
         static_cast<DWORD>(at[3]) << 24;
}

// The certificate property of a stored blob; empty when it has none or the
// list is cut short.
std::string CertificateOfBlob(const std::vector<BYTE>& blob) {
  std::size_t at = 0;
  // `at` never passes the end, because each length is checked before it is added, so this unsigned
  // subtraction cannot wrap around.
  while (blob.size() - at >= 12) {
    const DWORD id = GetDword(&blob[at]);
    // The second field of the header, at offset 4, is skipped; CertAddEncodedCertificateToStore
    // writes 1 there.
    const DWORD length = GetDword(&blob[at + 8]);
    at += 12;
    if (length > blob.size() - at) return {};
    if (id == CERT_CERT_PROP_ID) return std::string(reinterpret_cast<const char*>(&blob[at]), length);
    at += length;
  }
  return {};
}

}  // namespace

extern "C" {

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY, LPCWSTR store_name) {
  if (!store_name || _wcsicmp(store_name, u"ROOT") != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return kRootStore;
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD size,
                                      DWORD disposition, PCCERT_CONTEXT* added) {
  // `added` must be null because no certificate context is ever produced here; a caller who wants
  // one is refused before anything is written.
  if (store != kRootStore || !encoded || added || (encoding & X509_ASN_ENCODING) == 0 ||
      disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_REPLACE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string der(reinterpret_cast<const char*>(encoded), size);
  if (!IsCertificate(der)) {
    SetLastError(CRYPT_E_ASN1_BADTAG);
    return FALSE;
  }
  const std::u16string key = std::u16string(kRootCertificates) + u"\\" + Thumbprint(der);
  // Replacing skips this test and writes over the old blob. For a certificate already present,
  // CERT_STORE_ADD_USE_EXISTING succeeds without writing, and the remaining dispositions fail.
  if (disposition != CERT_STORE_ADD_REPLACE_EXISTING && win::registry::KeyExists(HKEY_LOCAL_MACHINE, key)) {
    if (disposition == CERT_STORE_ADD_USE_EXISTING) return TRUE;
    SetLastError(CRYPT_E_EXISTS);
    return FALSE;
  }
  std::string blob;
  // The header is id, 1 and length, followed by the data: an 800-byte certificate makes a blob of
  // 812 bytes. CertificateOfBlob depends on this order.
  PutDword(blob, CERT_CERT_PROP_ID);
  PutDword(blob, 1);
  PutDword(blob, static_cast<DWORD>(der.size()));
  blob += der;
  const LSTATUS status = win::registry::SetBinary(HKEY_LOCAL_MACHINE, key, kBlob, blob.data(), blob.size());
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return FALSE;
  }
  return TRUE;
}

BOOL CertCloseStore(HCERTSTORE store, DWORD) {
  if (store != kRootStore) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"

namespace win::net {

std::vector<std::string> MachineRootCertificates() {
  std::vector<std::string> certificates;
  win::UniqueKey store;
  // Without the key there are no machine roots, and the result is an empty list, not an error.
  if (store.Open(HKEY_LOCAL_MACHINE, kRootCertificates, KEY_READ) != ERROR_SUCCESS) return certificates;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256] = {};
    // Reset for every subkey, since RegEnumKeyExW overwrites it with the length of the name.
    // Registry key names have at most 255 characters, so 256 leaves room for the terminator.
    DWORD length = 256;
    if (RegEnumKeyExW(store.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    win::UniqueKey entry;
    // An entry that can't be opened or read, or isn't binary, is passed over so that the ones
    // after it are still found.
    if (entry.Open(store.Get(), name, KEY_READ) != ERROR_SUCCESS) continue;
    DWORD type = 0;
    std::vector<BYTE> blob;
    if (win::registry::ReadRaw(entry.Get(), kBlob, &type, &blob) != ERROR_SUCCESS || type != REG_BINARY) continue;
    std::string der = CertificateOfBlob(blob);
    if (!der.empty() && IsCertificate(der)) certificates.push_back(std::move(der));
  }
  return certificates;
}

}  // namespace win::net
