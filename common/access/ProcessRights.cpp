// The running process's own account and rights (see ProcessRights.h).
#include "common/access/ProcessRights.h"

#include <vector>

#include "win/core.h"
#include "win/errors.h"
#include "win/process.h"
#include "win/security.h"
#include "win/uniquehandle.h"

namespace {

// Answers questions about the running process from its own token, opened anew for each question
// with query access only. A token that cannot be opened counts as no administrator rights and as
// an empty SID.
win::UniqueHandle OwnToken() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return win::UniqueHandle();
  return win::UniqueHandle(token);
}

}  // namespace

bool ProcessHoldsAdministratorRights() {
  win::UniqueHandle token = OwnToken();
  if (!token) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

std::u16string ProcessAccountSid() {
  win::UniqueHandle token = OwnToken();
  if (!token) return {};
  DWORD size = 0;
  // This call has no buffer and is expected to fail; it only reports the size, which varies with
  // the length of the SID.
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) return {};
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  // The text is copied first, because LocalFree releases the buffer it came in.
  std::u16string sid = text;
  LocalFree(text);
  return sid;
}
