// OpenSSL loaded on first use (CryptoLibrary.h), by the run-time names of
// the libraries the build found. The module loader lies above this module,
// so the host's loader is called directly; the libraries stay loaded for
// the rest of the process, as their objects may.
#include "CryptoLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace win::security {

namespace {

template <typename Call>
bool Find(void* library, const char* name, Call* call) {
  *call = reinterpret_cast<Call>(::dlsym(library, name));
  return *call != nullptr;
}

bool Load(CryptoLibrary* crypto) {
  void* library = ::dlopen(CALVORIX_CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  return Find(library, "d2i_X509", &crypto->d2i_x509) && Find(library, "X509_free", &crypto->x509_free) &&
         Find(library, "X509_STORE_add_cert", &crypto->x509_store_add_cert) &&
         Find(library, "EVP_Digest", &crypto->evp_digest) && Find(library, "EVP_sha1", &crypto->evp_sha1) &&
         Find(library, "EVP_sha256", &crypto->evp_sha256) &&
         Find(library, "PKCS5_PBKDF2_HMAC", &crypto->pbkdf2_hmac) &&
         Find(library, "d2i_PKCS7", &crypto->d2i_pkcs7) && Find(library, "PKCS7_free", &crypto->pkcs7_free) &&
         Find(library, "OBJ_obj2nid", &crypto->obj2nid) && Find(library, "OBJ_obj2txt", &crypto->obj2txt) &&
         Find(library, "RAND_bytes", &crypto->rand_bytes) && Find(library, "CRYPTO_memcmp", &crypto->memcmp);
}

}  // namespace

const CryptoLibrary* LoadCrypto() {
  static std::once_flag once;
  static CryptoLibrary crypto{};
  static bool loaded = false;
  std::call_once(once, [] { loaded = Load(&crypto); });
  return loaded ? &crypto : nullptr;
}

SslCertStoreCall LoadSslCertStore() {
  static std::once_flag once;
  static SslCertStoreCall call = nullptr;
  std::call_once(once, [] {
    if (void* library = ::dlopen(CALVORIX_SSL_LIBRARY, RTLD_NOW | RTLD_LOCAL)) Find(library, "SSL_CTX_get_cert_store", &call);
  });
  return call;
}

}  // namespace win::security
