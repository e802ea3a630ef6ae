// WinINet: address canonicalisation and cracking, on the address text
// alone, and the HTTP and FTP client calls, over libcurl. Implemented by
// the `net` module.
//
// Lengths and buffer sizes count UTF-16 units throughout.
//
// - InternetCanonicalizeUrlW puts an absolute address ("scheme:" first)
//   into its canonical form: the scheme in lower case; for the schemes
//   with a host ("scheme://"), a missing path becomes "/", the path's "."
//   and ".." segments are removed, and unsafe characters of the path
//   (blanks, control characters, < > " { } | ^ `) are written as %XX.
//   Flags 0 escape the extra information ("?" or "#" onwards) too;
//   ICU_BROWSER_MODE leaves it exactly as given. Other flags:
//   ERROR_INVALID_PARAMETER. A text without a scheme:
//   ERROR_INTERNET_INVALID_URL. A buffer too small: ERROR_INSUFFICIENT_BUFFER
//   and *length receives the size needed, terminator included; on success
//   *length receives the length written, terminator excluded.
// - InternetCrackUrlW splits an address into its components. Each
//   component is asked for through its pointer and length: both zero, not
//   wanted; a null pointer with a non-zero length, the pointer is set into
//   the address text and the length to the component's; a buffer with its
//   size in the length, the component is copied with a terminator and the
//   length set to the units copied (too small: ERROR_INSUFFICIENT_BUFFER,
//   length set to the size needed). When the extra information is not
//   asked for it stays at the end of the path. A missing port gives the
//   scheme's default port; a scheme not in the table gives
//   INTERNET_SCHEME_UNKNOWN and port 0. Flags other than 0:
//   ERROR_INVALID_PARAMETER; no scheme: ERROR_INTERNET_UNRECOGNIZED_SCHEME;
//   a bad port or a missing host where the scheme needs one:
//   ERROR_INTERNET_INVALID_URL; dwStructSize other than the structure's:
//   ERROR_INVALID_PARAMETER.
//
// The client calls (InternetOpenA ... InternetCloseHandle):
// - A session (InternetOpenA) keeps its agent name and, with
//   INTERNET_OPEN_TYPE_PROXY, its proxy list (the first entry is used;
//   "http=host:port" entries are understood); INTERNET_OPEN_TYPE_PRECONFIG
//   and DIRECT use no proxy (the prefix has no configured one).
// - A connection (InternetConnectA) names a host, a port (0: the service's
//   default) and a login. An HTTP connection touches no network; an FTP
//   connection logs in at once, and keeps its current directory
//   (FtpSetCurrentDirectoryA checks that the directory exists). FTP runs in
//   active mode unless INTERNET_FLAG_PASSIVE is given.
// - HttpOpenRequestA with INTERNET_FLAG_SECURE speaks https (the server's
//   certificate is checked against the host's authorities and the
//   machine's trusted roots, win/wincrypt.h; one neither vouches for:
//   ERROR_INTERNET_SECURITY_CHANNEL_ERROR). A request follows redirections
//   (up to ten, http and https only; a secure one to https only) unless
//   INTERNET_FLAG_NO_AUTO_REDIRECT is given; one that cannot be followed
//   fails with ERROR_HTTP_REDIRECT_FAILED. The headers and status are the
//   final response's;
//   HttpSendRequestA waits for the response's headers, HttpQueryInfoA
//   answers HTTP_QUERY_STATUS_CODE and any header by its level as text
//   (HTTP_QUERY_FLAG_NUMBER: as a DWORD), ERROR_HTTP_HEADER_NOT_FOUND when
//   the response lacks it.
// - InternetReadFile reads a request's body or an FTP file as it arrives;
//   0 bytes read means its end. At most kInternetBufferedBytes wait in
//   memory between reads.
// - Errors are WinINet's codes through SetLastError: a refused or failed
//   connection ERROR_INTERNET_CANNOT_CONNECT, an unknown host
//   ERROR_INTERNET_NAME_NOT_RESOLVED, a refused login
//   ERROR_INTERNET_LOGIN_FAILURE, an FTP command the server refused
//   ERROR_INTERNET_EXTENDED_ERROR, a handle of the wrong kind
//   ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
#pragma once

#include "win/fs.h"
#include "win/types.h"

using INTERNET_PORT = WORD;

enum INTERNET_SCHEME : INT {
  INTERNET_SCHEME_PARTIAL = -2,
  INTERNET_SCHEME_UNKNOWN = -1,
  INTERNET_SCHEME_DEFAULT = 0,
  INTERNET_SCHEME_FTP = 1,
  INTERNET_SCHEME_GOPHER = 2,
  INTERNET_SCHEME_HTTP = 3,
  INTERNET_SCHEME_HTTPS = 4,
  INTERNET_SCHEME_FILE = 5,
  INTERNET_SCHEME_NEWS = 6,
  INTERNET_SCHEME_MAILTO = 7,
  INTERNET_SCHEME_SOCKS = 8,
  INTERNET_SCHEME_JAVASCRIPT = 9,
  INTERNET_SCHEME_VBSCRIPT = 10,
  INTERNET_SCHEME_RES = 11,
};

inline constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_FTP_PORT = 21;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_GOPHER_PORT = 70;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_SOCKS_PORT = 1080;

inline constexpr DWORD INTERNET_MAX_HOST_NAME_LENGTH = 256;
inline constexpr DWORD INTERNET_MAX_USER_NAME_LENGTH = 128;
inline constexpr DWORD INTERNET_MAX_PASSWORD_LENGTH = 128;
inline constexpr DWORD INTERNET_MAX_PATH_LENGTH = 2048;
inline constexpr DWORD INTERNET_MAX_SCHEME_LENGTH = 32;
inline constexpr DWORD INTERNET_MAX_URL_LENGTH = INTERNET_MAX_SCHEME_LENGTH + 4 + INTERNET_MAX_PATH_LENGTH;  // 2084

// Canonicalisation and cracking flags.
inline constexpr DWORD ICU_ESCAPE = 0x80000000;
inline constexpr DWORD ICU_USERNAME = 0x40000000;
inline constexpr DWORD ICU_NO_ENCODE = 0x20000000;
inline constexpr DWORD ICU_DECODE = 0x10000000;
inline constexpr DWORD ICU_NO_META = 0x08000000;
inline constexpr DWORD ICU_ENCODE_SPACES_ONLY = 0x04000000;
inline constexpr DWORD ICU_BROWSER_MODE = 0x02000000;
inline constexpr DWORD ICU_ENCODE_PERCENT = 0x00001000;

// WinINet's error codes.
inline constexpr DWORD INTERNET_ERROR_BASE = 12000;
inline constexpr DWORD ERROR_INTERNET_OUT_OF_HANDLES = 12001;
inline constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr DWORD ERROR_INTERNET_EXTENDED_ERROR = 12003;
inline constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;

inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_INTERNET_LOGIN_FAILURE = 12015;
inline constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
inline constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;

using HINTERNET = void*;

inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

inline constexpr DWORD INTERNET_SERVICE_FTP = 1;
inline constexpr DWORD INTERNET_SERVICE_HTTP = 3;

inline constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
inline constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
inline constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
inline constexpr DWORD INTERNET_FLAG_PASSIVE = 0x08000000;
inline constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;
inline constexpr DWORD FTP_TRANSFER_TYPE_ASCII = 0x00000001;
inline constexpr DWORD FTP_TRANSFER_TYPE_BINARY = 0x00000002;

inline constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

// What may wait in memory of a transfer between two InternetReadFile calls.
inline constexpr DWORD kInternetBufferedBytes = 64 * 1024;

struct URL_COMPONENTSW {
  DWORD dwStructSize;
  LPWSTR lpszScheme;
  DWORD dwSchemeLength;
  INTERNET_SCHEME nScheme;
  LPWSTR lpszHostName;
  DWORD dwHostNameLength;
  INTERNET_PORT nPort;
  LPWSTR lpszUserName;
  DWORD dwUserNameLength;
  LPWSTR lpszPassword;
  DWORD dwPasswordLength;
  LPWSTR lpszUrlPath;
  DWORD dwUrlPathLength;
  LPWSTR lpszExtraInfo;
  DWORD dwExtraInfoLength;
};
using LPURL_COMPONENTSW = URL_COMPONENTSW*;

extern "C" {
CALVORIX_EXPORT BOOL InternetCanonicalizeUrlW(LPCWSTR url, LPWSTR buffer, LPDWORD length, DWORD flags);
// `url_length` 0: the address ends at its terminator.
CALVORIX_EXPORT BOOL InternetCrackUrlW(LPCWSTR url, DWORD url_length, DWORD flags, LPURL_COMPONENTSW components);

CALVORIX_EXPORT HINTERNET InternetOpenA(LPCSTR agent, DWORD access_type, LPCSTR proxy, LPCSTR proxy_bypass,
                                        DWORD flags);
CALVORIX_EXPORT HINTERNET InternetConnectA(HINTERNET session, LPCSTR server, INTERNET_PORT port, LPCSTR user,
                                           LPCSTR password, DWORD service, DWORD flags, DWORD_PTR context);
CALVORIX_EXPORT BOOL InternetCloseHandle(HINTERNET handle);
CALVORIX_EXPORT BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD size, LPDWORD read);
CALVORIX_EXPORT HINTERNET HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR object, LPCSTR version,
                                           LPCSTR referrer, LPCSTR* accept_types, DWORD flags, DWORD_PTR context);
CALVORIX_EXPORT BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headers_length, LPVOID body,
                                      DWORD body_length);
CALVORIX_EXPORT BOOL HttpQueryInfoA(HINTERNET request, DWORD level, LPVOID buffer, LPDWORD length, LPDWORD index);
CALVORIX_EXPORT BOOL FtpSetCurrentDirectoryA(HINTERNET connection, LPCSTR directory);
CALVORIX_EXPORT BOOL FtpGetFileA(HINTERNET connection, LPCSTR remote, LPCSTR local, BOOL fail_if_exists,
                                 DWORD attributes, DWORD flags, DWORD_PTR context);
CALVORIX_EXPORT HINTERNET FtpOpenFileA(HINTERNET connection, LPCSTR name, DWORD access, DWORD flags, DWORD_PTR context);
CALVORIX_EXPORT HINTERNET FtpFindFirstFileA(HINTERNET connection, LPCSTR pattern, WIN32_FIND_DATAA* found, DWORD flags,
                                            DWORD_PTR context);
}
