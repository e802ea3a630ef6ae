// WinINet's client calls against real local servers: Python's http.server
// (with and without Content-Length), pyftpdlib with a login, tinyproxy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/include/LocalSite.h"
#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/registry.h"
#include "win/wincrypt.h"
#include "win/wininet.h"

namespace fs = std::filesystem;

namespace {

std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 1024) & 0xFF);
  return data;
}

std::string ReadAll(HINTERNET file, DWORD block = 1024) {
  std::string data;
  std::string buffer(block, '\0');
  for (;;) {
    DWORD read = 0;
    if (!InternetReadFile(file, buffer.data(), block, &read))
      return "<read failed " + std::to_string(GetLastError()) + ">";
    if (read == 0) return data;
    EXPECT_LE(read, block);
    data.append(buffer.data(), read);
  }
}

std::string QueryText(HINTERNET request, DWORD level) {
  char buffer[80] = {};
  DWORD length = sizeof buffer;
  if (!HttpQueryInfoA(request, level, buffer, &length, nullptr))
    return "<error " + std::to_string(GetLastError()) + ">";
  return std::string(buffer, length);
}

class InternetTest : public ::testing::Test {
 protected:
  InternetTest() : m_prefix("internet") {
    m_prefix.MapDriveC();
    m_site = m_prefix.root() / "site";
    fs::create_directories(m_site / "update");
    std::ofstream(m_site / "update" / "small.txt", std::ios::binary) << "Version=7\r\n";
    std::ofstream(m_site / "update" / "big.bin", std::ios::binary) << Pattern(300 * 1024 + 17);
  }
  ~InternetTest() override {
    for (HINTERNET handle : m_handles) InternetCloseHandle(handle);
  }
  HINTERNET Keep(HINTERNET handle) {
    if (handle) m_handles.push_back(handle);
    return handle;
  }
  HINTERNET Session(const char* proxy = nullptr) {
    return Keep(InternetOpenA("OstrelAutoUpdate", proxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_PRECONFIG,
                              proxy, nullptr, 0));
  }
  HINTERNET Get(HINTERNET connection, const char* path, DWORD flags = INTERNET_FLAG_RELOAD) {
    HINTERNET request = Keep(HttpOpenRequestA(connection, nullptr, path, nullptr, nullptr, nullptr, flags, 0));
    if (request && !HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
      ADD_FAILURE() << "send " << path << " failed: " << GetLastError();
      return nullptr;
    }
    return request;
  }

  TestPrefix m_prefix;
  fs::path m_site;
  std::vector<HINTERNET> m_handles;
};

TEST_F(InternetTest, HttpGetReadsStatusLengthAndBodyInBlocks) {
  for (const bool content_length : {true, false}) {
    SCOPED_TRACE(content_length ? "with Content-Length" : "without Content-Length");
    LocalHttpSite site(m_site, content_length);
    ASSERT_TRUE(site.ready());
    HINTERNET connection =
        Keep(InternetConnectA(Session(), "127.0.0.1", site.port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    ASSERT_NE(connection, nullptr);
    // Larger than what the client holds back at once: the transfer pauses
    // and goes on as it is read.
    HINTERNET request = Get(connection, "/update/big.bin");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(QueryText(request, HTTP_QUERY_STATUS_CODE), "200");
    EXPECT_EQ(QueryText(request, HTTP_QUERY_CONTENT_LENGTH),
              content_length ? std::to_string(300 * 1024 + 17) : "<error 12150>");
    EXPECT_TRUE(ReadAll(request) == Pattern(300 * 1024 + 17));

    HINTERNET missing = Get(connection, "/update/none.ini");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(QueryText(missing, HTTP_QUERY_STATUS_CODE), "404");
  }
}

TEST_F(InternetTest, HttpQueryBuffersAndHandleKinds) {
  LocalHttpSite site(m_site);
  ASSERT_TRUE(site.ready());
  HINTERNET session = Session();
  HINTERNET connection =
      Keep(InternetConnectA(session, "127.0.0.1", site.port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  HINTERNET request = Get(connection, "update/small.txt");
  ASSERT_NE(request, nullptr);
  char small[2];
  DWORD length = sizeof small;
  EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE, small, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, 4u);
  DWORD number = 0;
  length = sizeof number;
  EXPECT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &number, &length, nullptr));
  EXPECT_EQ(number, 11u);
  EXPECT_EQ(ReadAll(request, 4), "Version=7\r\n");

  // A handle of another kind, or one already closed, is refused.
  DWORD read = 0;
  char byte;
  EXPECT_FALSE(InternetReadFile(connection, &byte, 1, &read));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_FALSE(FtpSetCurrentDirectoryA(connection, "update"));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  HINTERNET closed = InternetOpenA("x", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_TRUE(InternetCloseHandle(closed));
  EXPECT_FALSE(InternetCloseHandle(closed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(InternetTest, HttpFailuresGiveWinInetCodes) {
  const unsigned short unused = TestServerPort();  // nobody listens there
  HINTERNET connection =
      Keep(InternetConnectA(Session(), "127.0.0.1", unused, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  ASSERT_NE(connection, nullptr);  // an HTTP connection touches no network
  HINTERNET request = Keep(HttpOpenRequestA(connection, nullptr, "/x", nullptr, nullptr, nullptr, 0, 0));
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);

  // https to a plain HTTP server fails in the secure channel.
  LocalHttpSite site(m_site);
  ASSERT_TRUE(site.ready());
  HINTERNET plain =
      Keep(InternetConnectA(Session(), "127.0.0.1", site.port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  HINTERNET secure =
      Keep(HttpOpenRequestA(plain, nullptr, "/update/small.txt", nullptr, nullptr, nullptr, INTERNET_FLAG_SECURE, 0));
  EXPECT_FALSE(HttpSendRequestA(secure, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_SECURITY_CHANNEL_ERROR);

  EXPECT_EQ(InternetOpenA("x", INTERNET_OPEN_TYPE_PROXY, "", nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(InternetTest, RedirectionsAreFollowedUnlessRefused) {
  LocalHttpSite site(m_site);
  ASSERT_TRUE(site.ready());
  HINTERNET connection =
      Keep(InternetConnectA(Session(), "127.0.0.1", site.port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  HINTERNET moved = Get(connection, "/moved/update/small.txt");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(QueryText(moved, HTTP_QUERY_STATUS_CODE), "200");
  EXPECT_EQ(QueryText(moved, HTTP_QUERY_CONTENT_LENGTH), "11");
  EXPECT_EQ(ReadAll(moved), "Version=7\r\n");
  HINTERNET kept = Get(connection, "/moved/update/small.txt", INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(QueryText(kept, HTTP_QUERY_STATUS_CODE), "302");
}

TEST_F(InternetTest, HttpsTrustsTheMachinesRootsAndRefusesOthers) {
  ASSERT_EQ(win::registry::InitializeMachine(), 0);
  CTestAuthority authority(m_prefix.root() / "ca");
  ASSERT_TRUE(authority.Ready());
  LocalHttpsSite trusted(m_site, authority.Pem("trusted"), authority.Key("trusted"));
  LocalHttpsSite untrusted(m_site, authority.Pem("untrusted"), authority.Key("untrusted"));
  ASSERT_TRUE(trusted.ready());
  ASSERT_TRUE(untrusted.ready());
  auto fetch = [&](unsigned short port, std::string* body) {
    HINTERNET connection =
        Keep(InternetConnectA(Session(), "127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    HINTERNET request = Keep(HttpOpenRequestA(connection, nullptr, "/update/small.txt", nullptr, nullptr, nullptr,
                                              INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE, 0));
    if (!HttpSendRequestA(request, nullptr, 0, nullptr, 0)) return GetLastError();
    *body = ReadAll(request);
    return DWORD{ERROR_SUCCESS};
  };
  std::string body;
  // Before the machine trusts the test authority, its server is refused.
  EXPECT_EQ(fetch(trusted.port(), &body), ERROR_INTERNET_SECURITY_CHANNEL_ERROR);

  HCERTSTORE store = CertOpenSystemStoreW(0, u"ROOT");
  ASSERT_NE(store, nullptr);
  const std::string der = authority.Der();
  EXPECT_FALSE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>("junk"), 4,
                                                CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                               static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
  EXPECT_FALSE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
  EXPECT_TRUE(CertCloseStore(store, 0));

  EXPECT_EQ(fetch(trusted.port(), &body), DWORD{ERROR_SUCCESS});
  EXPECT_EQ(body, "Version=7\r\n");
  EXPECT_EQ(fetch(untrusted.port(), &body), ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
}

TEST_F(InternetTest, ProxySettingCarriesTheRequests) {
  LocalHttpSite site(m_site);
  LocalProxy proxy(m_prefix.root());
  ASSERT_TRUE(site.ready());
  ASSERT_TRUE(proxy.ready());
  const std::string list = "127.0.0.1:" + std::to_string(proxy.port());
  HINTERNET connection = Keep(
      InternetConnectA(Session(list.c_str()), "127.0.0.1", site.port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  HINTERNET request = Get(connection, "/update/small.txt");
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(ReadAll(request), "Version=7\r\n");
  EXPECT_NE(proxy.Log().find("127.0.0.1:" + std::to_string(site.port()) + "/update/small.txt"), std::string::npos)
      << proxy.Log();
}

TEST_F(InternetTest, FtpLoginDirectoryFilesAndSizes) {
  LocalFtpSite site(m_site, "updater", "s3cret");
  ASSERT_TRUE(site.ready());
  HINTERNET session = Session();
  EXPECT_EQ(InternetConnectA(session, "127.0.0.1", site.port(), "updater", "wrong", INTERNET_SERVICE_FTP, 0, 0),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_LOGIN_FAILURE);

  for (const DWORD mode : {DWORD{0}, INTERNET_FLAG_PASSIVE}) {
    SCOPED_TRACE(mode ? "passive" : "active");
    HINTERNET connection =
        Keep(InternetConnectA(session, "127.0.0.1", site.port(), "updater", "s3cret", INTERNET_SERVICE_FTP, mode, 0));
    ASSERT_NE(connection, nullptr) << GetLastError();
    EXPECT_FALSE(FtpSetCurrentDirectoryA(connection, "nowhere"));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    ASSERT_TRUE(FtpSetCurrentDirectoryA(connection, "update"));

    ASSERT_TRUE(FtpGetFileA(connection, "small.txt", "C:\\copy.ini", FALSE, 0,
                            INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | FTP_TRANSFER_TYPE_BINARY, 0));
    std::ifstream copy(m_prefix.path() / "drive_c" / "copy.ini", std::ios::binary);
    std::stringstream text;
    text << copy.rdbuf();
    EXPECT_EQ(text.str(), "Version=7\r\n");
    EXPECT_FALSE(FtpGetFileA(connection, "none.txt", "C:\\none.ini", FALSE, 0, FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_FALSE(fs::exists(m_prefix.path() / "drive_c" / "none.ini"));

    WIN32_FIND_DATAA found{};
    HINTERNET find = Keep(FtpFindFirstFileA(connection, "big.bin", &found, 0, 0));
    ASSERT_NE(find, nullptr);
    EXPECT_EQ((std::uint64_t{found.nFileSizeHigh} << 32) + found.nFileSizeLow, 300u * 1024 + 17);
    EXPECT_STREQ(found.cFileName, "big.bin");
    EXPECT_EQ(FtpFindFirstFileA(connection, "none.bin", &found, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);

    HINTERNET file =
        Keep(FtpOpenFileA(connection, "big.bin", GENERIC_READ, INTERNET_FLAG_RELOAD | FTP_TRANSFER_TYPE_BINARY, 0));
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(ReadAll(file) == Pattern(300 * 1024 + 17));
  }
}

}  // namespace
