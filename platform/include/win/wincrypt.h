// The machine's certificate store of trusted roots (Crypt32.dll):
// CertOpenSystemStoreW, CertAddEncodedCertificateToStore and
// CertCloseStore for the system store "ROOT". Implemented by the `net`
// module, whose https connections trust these roots beside the host's own
// authorities.
//
// The store lives where Windows keeps it, in the registry:
// HKLM\SOFTWARE\Microsoft\SystemCertificates\ROOT\Certificates\<SHA-1 of the
// certificate, upper-case hexadecimal>, value "Blob" (REG_BINARY): a list of
// properties, each a 32-bit id, a 32-bit 1 and a 32-bit length followed by
// its bytes; the certificate's DER is property CERT_CERT_PROP_ID (32).
// Adding a root is writing to HKLM, so the registry's rights decide who may.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

using HCERTSTORE = void*;
using HCRYPTPROV_LEGACY = ULONG_PTR;
struct CERT_CONTEXT;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

inline constexpr DWORD X509_ASN_ENCODING = 0x00000001;
inline constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;
inline constexpr DWORD CERT_STORE_ADD_NEW = 1;
inline constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
inline constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;
inline constexpr DWORD CERT_CERT_PROP_ID = 32;
inline constexpr DWORD CRYPT_E_EXISTS = 0x80092005;
inline constexpr DWORD CRYPT_E_ASN1_BADTAG = 0x8009310B;

extern "C" {
// Only "ROOT" (any case) is kept here; another name: null and
// ERROR_FILE_NOT_FOUND.
CALVORIX_EXPORT HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY provider, LPCWSTR store_name);
// Adds one DER certificate (X509_ASN_ENCODING). Data that is not a
// certificate: CRYPT_E_ASN1_BADTAG; CERT_STORE_ADD_NEW for one already
// there: CRYPT_E_EXISTS; registry failures as their error. `added` must be
// null (no certificate contexts are handed out).
CALVORIX_EXPORT BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD size,
                                                      DWORD disposition, PCCERT_CONTEXT* added);
CALVORIX_EXPORT BOOL CertCloseStore(HCERTSTORE store, DWORD flags);
}

namespace win::net {
// The DER certificates of the machine's ROOT store, as kept now.
CALVORIX_EXPORT std::vector<std::string> MachineRootCertificates();
}  // namespace win::net
