// The interface every browser cleaner offers the trace eraser: one cleaner
// per browser and user profile, built on the stack for one step and thrown
// away. The first five operations are the cache and history ones; the
// second level adds the cookie operations. Cleaners are always destroyed
// through their own type, so the bases' destructors are protected and not
// virtual.
#pragma once

#include <list>
#include <string>

#include "common/records/StateToolRecords.h"
#include "state/base/ProfileFolders.h"
#include "win/types.h"

// The browser bits: GetBrowserType and the trace eraser's browser mask.
enum EBrowserBit : int {
  kBrowserInternetExplorer = 1,
  kBrowserFirefox = 2,
  kBrowserOpera = 4,
  kBrowserNetscape = 8,
};

// The cookies a cleaner lists, each the advice's own record (BrowserCookie):
// Mozilla family: name, value (left empty when listed, so that no cookie
// value leaves the user's profile), host; Internet Explorer: site, empty,
// full path of the cookie file. Cookies are matched on the first and third
// texts only.
using CookieList = std::list<BrowserCookie>;

// The cookie white list, each entry a cookie's first and third texts (in
// the entry's first and second) and the browser bit it is kept for.
using CookieWhitelist = std::list<cookie_whitelist>;

class CBrowserCommonInterface {
 public:
  // The Internet Explorer cleaner ends its cache walk when `stop_event` is
  // signalled; the others ignore it.
  virtual HRESULT DeleteCache(HANDLE stop_event) = 0;
  virtual HRESULT DeleteHistory() = 0;
  virtual HRESULT AnalyzeHistory(int& count) = 0;
  virtual HRESULT AnalyzeCache(int& count) = 0;
  virtual int GetBrowserType() = 0;

 protected:
  CBrowserCommonInterface() = default;
  CBrowserCommonInterface(const CBrowserCommonInterface&) = default;
  CBrowserCommonInterface& operator=(const CBrowserCommonInterface&) = default;
  ~CBrowserCommonInterface() = default;
};

class CBrowserCommonInterfaceV2 : public CBrowserCommonInterface {
 public:
  // Deletes every cookie the white list does not name for this browser.
  virtual HRESULT DeleteAllCookies(const CookieWhitelist& white_list) = 0;
  // Appends one entry per cookie found.
  virtual HRESULT AnalyzeCookies(CookieList& cookies) = 0;
  // Deletes the selected cookies (the white-list handling is each browser's).
  virtual HRESULT DeleteCookies(const CookieList& selection, const CookieWhitelist& white_list) = 0;

 protected:
  CBrowserCommonInterfaceV2() = default;
  CBrowserCommonInterfaceV2(const CBrowserCommonInterfaceV2&) = default;
  CBrowserCommonInterfaceV2& operator=(const CBrowserCommonInterfaceV2&) = default;
  ~CBrowserCommonInterfaceV2() = default;
};
