// TLS over OpenSSL for the SMTP client (see SmtpTls.h).
#include "utils/SmtpTls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>

namespace nq2utils {

namespace {

// A BIO whose reads and writes are the platform's Winsock calls on the
// SOCKET kept as its data.
int BioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  // The SOCKET value itself is stored in the BIO's data pointer, so it is cast back and never
  // dereferenced.
  auto socket = static_cast<SOCKET>(reinterpret_cast<uintptr_t>(BIO_get_data(bio)));
  return send(socket, data, length, 0);
}

int BioRead(BIO* bio, char* buffer, int length) {
  BIO_clear_retry_flags(bio);
  auto socket = static_cast<SOCKET>(reinterpret_cast<uintptr_t>(BIO_get_data(bio)));
  int got = recv(socket, buffer, length, 0);
  // Only WSAEWOULDBLOCK counts as retryable, which lets DiscardArrived stop at an empty socket.
  // Other errors, such as a time-out, are final for SSL_read.
  if (got < 0 && WSAGetLastError() == WSAEWOULDBLOCK) BIO_set_retry_read(bio);
  return got;
}

// OpenSSL flushes during the handshake and takes 0 as failure, so a flush must report 1 although
// nothing is buffered here.
long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// OpenSSL refuses to read or write a BIO that is not marked initialised. No destroy callback is
// set, so freeing the session leaves the socket open.
int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* WinsockBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "winsock");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioControl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

std::string LastOpenSslError(const char* what) {
  // The oldest queued error is reported; the rest are dropped so that they cannot distort a later
  // SSL_get_error.
  unsigned long code = ERR_get_error();
  char text[256] = {};
  if (code) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return std::string(what) + (code ? std::string(": ") + text : std::string());
}

bool IsIpAddress(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

// Also runs for a channel that Start gives up half built, hence the null checks. SSL_shutdown may
// still write to the socket, so destroy the channel before closing the socket.
CTlsChannel::~CTlsChannel() {
  if (m_session) {
    SSL_shutdown(m_session);
    SSL_free(m_session);
  }
  if (m_context) SSL_CTX_free(m_context);
}

std::unique_ptr<CTlsChannel> CTlsChannel::Start(SOCKET socket, const std::string& host,
                                                const std::string& trusted_certificates, std::string* error) {
  std::unique_ptr<CTlsChannel> channel(new CTlsChannel());
  channel->m_socket = socket;
  channel->m_context = SSL_CTX_new(TLS_client_method());
  if (!channel->m_context) {
    *error = LastOpenSslError("TLS is not available");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(channel->m_context, TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(channel->m_context);
  if (!trusted_certificates.empty() &&
      SSL_CTX_load_verify_locations(channel->m_context, trusted_certificates.c_str(), nullptr) != 1) {
    *error = LastOpenSslError("the trusted certificates cannot be read");
    return nullptr;
  }
  // Without SSL_VERIFY_PEER a client handshake would go on despite a certificate that fails
  // verification.
  SSL_CTX_set_verify(channel->m_context, SSL_VERIFY_PEER, nullptr);

  channel->m_session = SSL_new(channel->m_context);
  if (!channel->m_session) {
    *error = LastOpenSslError("TLS session");
    return nullptr;
  }
  BIO* bio = BIO_new(WinsockBioMethod());
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<uintptr_t>(socket)));
  // Passing one BIO for both directions hands over its single reference, so SSL_free releases it.
  SSL_set_bio(channel->m_session, bio, bio);
  // An address is matched against the certificate's IP entries and sent without SNI, which carries
  // DNS names only.
  if (IsIpAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(channel->m_session), host.c_str());
  } else {
    SSL_set_tlsext_host_name(channel->m_session, host.c_str());
    SSL_set1_host(channel->m_session, host.c_str());
  }
  if (SSL_connect(channel->m_session) != 1) {
    // The verify result is still X509_V_OK when the handshake failed for another reason; then the
    // error queue supplies the text.
    long verify = SSL_get_verify_result(channel->m_session);
    *error = verify != X509_V_OK
                 ? std::string("the server's certificate is not trusted: ") + X509_verify_cert_error_string(verify)
                 : LastOpenSslError("the TLS handshake failed");
    ERR_clear_error();
    return nullptr;
  }
  return channel;
}

int CTlsChannel::Send(const char* data, int length) {
  int done = SSL_write(m_session, data, length);
  return done > 0 ? done : -1;
}

int CTlsChannel::Receive(char* buffer, int length) {
  int done = SSL_read(m_session, buffer, length);
  if (done > 0) return done;
  // Only the peer's TLS close notice gives 0; a connection cut without one gives -1.
  return SSL_get_error(m_session, done) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

bool CTlsChannel::HasPending() const { return SSL_pending(m_session) > 0; }

void CTlsChannel::DiscardArrived() {
  u_long non_blocking = 1;
  // If the socket cannot be made non-blocking, the loop below could wait for data, so nothing is
  // read.
  if (ioctlsocket(m_socket, FIONBIO, &non_blocking) != 0) return;
  char buffer[1024];
  while (SSL_read(m_session, buffer, static_cast<int>(sizeof buffer)) > 0) {
  }
  ERR_clear_error();
  // Send and Receive rely on a blocking socket, so the mode is put back.
  non_blocking = 0;
  ioctlsocket(m_socket, FIONBIO, &non_blocking);
}

}  // namespace nq2utils
