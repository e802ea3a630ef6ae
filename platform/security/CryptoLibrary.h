// OpenSSL's calls that the platform makes (password hashing and random
// salts for the logon, catalogs, certificates of the trusted roots and of
// https connections), reached through the libraries loaded on first use
// rather than with the platform: loading and relocating them costs every
// program of the suite a part of its start and of its memory, and most of
// them never make one of these calls.
#pragma once

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace win::security {

struct CryptoLibrary {
  decltype(&d2i_X509) d2i_x509;
  decltype(&X509_free) x509_free;
  decltype(&X509_STORE_add_cert) x509_store_add_cert;
  decltype(&EVP_Digest) evp_digest;
  decltype(&EVP_sha1) evp_sha1;
  decltype(&EVP_sha256) evp_sha256;
  decltype(&PKCS5_PBKDF2_HMAC) pbkdf2_hmac;
  decltype(&d2i_PKCS7) d2i_pkcs7;
  decltype(&PKCS7_free) pkcs7_free;
  decltype(&OBJ_obj2nid) obj2nid;
  decltype(&OBJ_obj2txt) obj2txt;
  decltype(&RAND_bytes) rand_bytes;
  decltype(&CRYPTO_memcmp) memcmp;
};

// libcrypto, loaded by the first call; null when it cannot be loaded or
// lacks a call, then and ever after.
const CryptoLibrary* LoadCrypto();

// libssl's one call the platform makes, from inside a transfer of libcurl
// (which has loaded libssl by then); null as above.
using SslCertStoreCall = decltype(&SSL_CTX_get_cert_store);
SslCertStoreCall LoadSslCertStore();

}  // namespace win::security
