// Logon against the prefix's stored passwords, and shutdown requests that
// are recorded instead of carried out.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/HostCalls.h"
#include "platform/svc/tests/SvcFixture.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/logon.h"
#include "win/registry.h"

namespace {

using LogonTest = MachineTest;

TEST_F(LogonTest, OnlyTheStoredPasswordOfAnAccountLogsOn) {
  ASSERT_EQ(win::SetAccountPassword(u"nobody", u"tr\u00e9s secret"), 0u);
  std::vector<BYTE> stored;
  DWORD type = 0;
  ASSERT_EQ(win::registry::GetRaw(HKEY_LOCAL_MACHINE, u"SAM\\Calvorix\\Accounts\\nobody", u"Password", &type, &stored),
            0);
  EXPECT_EQ(stored.size(), 48u);  // salt and hash, never the password
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(stored.data()), 24).find(u"secret"), std::u16string::npos);

  HANDLE token = nullptr;
  ASSERT_TRUE(
      LogonUserW(u"nobody", nullptr, u"tr\u00e9s secret", LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token));
  win::UserIdentity account;
  ASSERT_TRUE(win::AccountOfToken(token, &account));
  EXPECT_EQ(account.name, u"nobody");
  EXPECT_FALSE(account.is_administrator);
  EXPECT_TRUE(CloseHandle(token));
  EXPECT_FALSE(win::AccountOfToken(token, &account));

  struct Refused {
    const char16_t* user;
    const char16_t* domain;
    const char16_t* password;
    DWORD error;
  };
  const Refused refused[] = {
      {u"nobody", nullptr, u"tres secret", ERROR_LOGON_FAILURE},
      {u"nobody", nullptr, u"", ERROR_LOGON_FAILURE},
      {u"NOBODY-else", nullptr, u"tr\u00e9s secret", ERROR_LOGON_FAILURE},
      {u"root", nullptr, u"", ERROR_LOGON_FAILURE},         // SYSTEM has no password logon
      {u"daemon", u".", u"anything", ERROR_LOGON_FAILURE},  // an account without a stored password
      {u"nobody", u"ELSEWHERE", u"tr\u00e9s secret", ERROR_NO_SUCH_DOMAIN},
  };
  for (const Refused& r : refused) {
    token = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(LogonUserW(r.user, r.domain, r.password, LOGON32_LOGON_NETWORK, 0, &token));
    EXPECT_EQ(GetLastError(), r.error);
    EXPECT_EQ(token, nullptr);
  }
  // Removing the password closes the account to logons.
  ASSERT_EQ(win::SetAccountPassword(u"nobody", u""), 0u);
  EXPECT_FALSE(LogonUserW(u"nobody", nullptr, u"tr\u00e9s secret", LOGON32_LOGON_NETWORK, 0, &token));
  EXPECT_EQ(win::SetAccountPassword(u"no such account", u"x"), ERROR_NONE_MAPPED);
}

TEST_F(LogonTest, FailedLogonsBackOffWithLongerWaitsForTheirCallerOnly) {
  const std::u16string key = u"SAM\\Calvorix\\Accounts\\nobody\\Callers\\65534";
  ASSERT_EQ(win::SetAccountPassword(u"nobody", u"right"), 0u);
  HANDLE token = nullptr;
  auto logon = [&](const char16_t* password, unsigned caller) -> DWORD {
    win::CLogonCaller as(caller);
    if (LogonUserW(u"nobody", nullptr, password, LOGON32_LOGON_NETWORK, 0, &token)) {
      CloseHandle(token);
      return ERROR_SUCCESS;
    }
    return GetLastError();
  };
  // A few mistakes cost nothing.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(logon(u"wrong", 65534), ERROR_LOGON_FAILURE) << i;
  EXPECT_EQ(logon(u"right", 65534), ERROR_SUCCESS);  // and a good logon forgets them
  for (int i = 0; i < 3; ++i) EXPECT_EQ(logon(u"wrong", 65534), ERROR_LOGON_FAILURE) << i;
  // The next one closes the account to this caller for a while: even the
  // right password waits. Another caller is not kept out.
  const ULONGLONG before = win::host::FileTimeNow();
  EXPECT_EQ(logon(u"wrong", 65534), ERROR_LOGON_FAILURE);
  EXPECT_EQ(logon(u"right", 65534), ERROR_ACCOUNT_LOCKED_OUT);
  EXPECT_EQ(logon(u"right", 0), ERROR_SUCCESS) << "one caller's guesses locked the account for everyone";
  EXPECT_EQ(logon(u"right", 65534), ERROR_ACCOUNT_LOCKED_OUT);
  ULONGLONG until = 0;
  ASSERT_EQ(win::registry::GetQword(HKEY_LOCAL_MACHINE, key, u"LockedUntil", &until), 0);
  EXPECT_GE(until, before + 30ull * 10000000ull);
  // Once the wait is over (set so here, rather than waited for), the next failure waits twice as long.
  ASSERT_EQ(win::registry::SetQword(HKEY_LOCAL_MACHINE, key, u"LockedUntil", 0), 0);
  const ULONGLONG second = win::host::FileTimeNow();
  EXPECT_EQ(logon(u"wrong", 65534), ERROR_LOGON_FAILURE);
  ASSERT_EQ(win::registry::GetQword(HKEY_LOCAL_MACHINE, key, u"LockedUntil", &until), 0);
  EXPECT_GE(until, second + 60ull * 10000000ull);
  EXPECT_LT(until, second + 70ull * 10000000ull);
  // A new password set by the administrator opens the account again.
  ASSERT_EQ(win::SetAccountPassword(u"nobody", u"right"), 0u);
  EXPECT_EQ(logon(u"right", 65534), ERROR_SUCCESS);
}

TEST_F(LogonTest, ShutdownIsRecordedForThisMachineOnly) {
  WCHAR message[] = u"Going down\nnow";
  WCHAR other[] = u"\\\\OTHERHOST";
  EXPECT_FALSE(InitiateSystemShutdownExW(other, message, 15, TRUE, FALSE, SHTDN_REASON_MINOR_DISK));
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
  EXPECT_TRUE(win::RecordedShutdownRequests().empty());
  if (!win::CurrentUser().is_administrator) {
    EXPECT_FALSE(InitiateSystemShutdownExW(nullptr, message, 15, TRUE, FALSE, SHTDN_REASON_MINOR_DISK));
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
    return;
  }
  ASSERT_TRUE(InitiateSystemShutdownExW(nullptr, message, 15, TRUE, FALSE, SHTDN_REASON_MINOR_DISK));
  ASSERT_TRUE(InitiateSystemShutdownExW(nullptr, nullptr, 0, FALSE, TRUE, 0));
  EXPECT_EQ(win::RecordedShutdownRequests(),
            (std::vector<std::string>{"SYSTEM|15|1|0|7|Going down now", "SYSTEM|0|0|1|0|"}));
}

}  // namespace
