// OpenSSL loaded on first use (CryptoLibrary.h), by the run-time names of
// the libraries the build found, through the host layer (the module loader
// lies above this module); the libraries stay loaded for the rest of the
// process, as their objects may.
#include "platform/security/CryptoLibrary.h"

#include <mutex>

#include "platform/core/HostCalls.h"

namespace win::security {

namespace {

using host::FindHostCall;

// Every call of the table, or false.
bool Load(CryptoLibrary* crypto) {
  void* library = host::OpenHostLibrary(CALVORIX_CRYPTO_LIBRARY);
  if (!library) return false;
  return FindHostCall(library, "d2i_X509", &crypto->d2i_x509) &&
         FindHostCall(library, "X509_free", &crypto->x509_free) &&
         FindHostCall(library, "X509_STORE_add_cert", &crypto->x509_store_add_cert) &&
         FindHostCall(library, "EVP_Digest", &crypto->evp_digest) &&
         FindHostCall(library, "EVP_sha1", &crypto->evp_sha1) &&
         FindHostCall(library, "EVP_sha256", &crypto->evp_sha256) &&
         FindHostCall(library, "PKCS5_PBKDF2_HMAC", &crypto->pbkdf2_hmac) &&
         FindHostCall(library, "d2i_PKCS7", &crypto->d2i_pkcs7) &&
         FindHostCall(library, "PKCS7_free", &crypto->pkcs7_free) &&
         FindHostCall(library, "OBJ_obj2nid", &crypto->obj2nid) &&
         FindHostCall(library, "OBJ_obj2txt", &crypto->obj2txt) &&
         FindHostCall(library, "RAND_bytes", &crypto->rand_bytes) &&
         FindHostCall(library, "CRYPTO_memcmp", &crypto->memcmp);
}

}  // namespace

const CryptoLibrary* LoadCrypto() { return host::LoadHostTableOnce<CryptoLibrary, Load>(); }

SslCertStoreCall LoadSslCertStore() {
  static std::once_flag once;
  static SslCertStoreCall call = nullptr;
  std::call_once(once, [] {
    if (void* library = host::OpenHostLibrary(CALVORIX_SSL_LIBRARY))
      FindHostCall(library, "SSL_CTX_get_cert_store", &call);
  });
  return call;
}

}  // namespace win::security
