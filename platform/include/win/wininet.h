// WinINet: address canonicalisation and cracking. Implemented by the `net`
// module, on the address text alone (no network is touched).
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
#pragma once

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
}
