// The trace eraser's advice and results bytes (see TraceRecords.h), in the
// blob form its clients read (StateToolRecords.h).
#include "TraceRecords.h"

#include <list>

namespace {

// Turns trace plans and clean results into bytes and back. A plan passes through a
// CAllUsersBrowserAdvice: AdviceOf copies it over field by field before WriteBrowserAdvice, and
// PlanOf copies it back after ReadBrowserAdvice. The two mirror each other, so a field added to
// one but not the other is lost in a round trip. Results need no such mapping and merely change
// container between vector and list.
CAllUsersBrowserAdvice AdviceOf(const TracePlan& plan) {
  CAllUsersBrowserAdvice advice;
  advice.cleaningMethod = plan.kinds;
  advice.browsers = plan.browsers;
  for (const ProfileTraces& profile : plan.profiles) {
    UserBrowserAdvice& user = advice.users.emplace_back();
    user.user = profile.key;
    user.itemCounts.assign(profile.counts.begin(), profile.counts.end());
    for (const trace::CookieList& list : profile.cookie_lists) {
      BrowserCookieList& cookies = user.cookieLists.emplace_back();
      cookies.browser = list.browser;
      cookies.result = list.result;
      // The record's members are positional: first is the name, second the value, third the key.
      // PlanOf unpacks them in the same order.
      for (const CookieEntry& c : list.cookies) cookies.cookies.push_back({c.name, c.value, c.key});
    }
  }
  advice.internetExplorerItems = plan.purge;
  return advice;
}

TracePlan PlanOf(const CAllUsersBrowserAdvice& advice) {
  TracePlan plan;
  plan.kinds = advice.cleaningMethod;
  plan.browsers = advice.browsers;
  for (const UserBrowserAdvice& user : advice.users) {
    ProfileTraces& profile = plan.profiles.emplace_back();
    profile.key = user.user;
    profile.counts.assign(user.itemCounts.begin(), user.itemCounts.end());
    for (const BrowserCookieList& cookies : user.cookieLists) {
      trace::CookieList& list = profile.cookie_lists.emplace_back();
      list.browser = cookies.browser;
      list.result = cookies.result;
      for (const BrowserCookie& c : cookies.cookies) list.cookies.push_back({c.first, c.second, c.third});
    }
  }
  plan.purge = advice.internetExplorerItems;
  return plan;
}

}  // namespace

std::vector<BYTE> SerializeTracePlan(const TracePlan& plan) { return WriteBrowserAdvice(AdviceOf(plan)); }

// The plan is assigned after the whole read has succeeded, so a refused string leaves the caller's
// plan as it was.
bool ParseTracePlan(const BYTE* data, size_t size, TracePlan* plan) {
  // A null pointer passes with size 0 alone; the reader then judges the empty input.
  if (!data && size) return false;
  // Bytes behind the purge flag were never read by anyone: a client's
  // padding is no reason to refuse its advice.
  CAllUsersBrowserAdvice advice;
  if (FAILED(ReadBrowserAdvice(data, size, advice, kAnyTrailingBytes))) return false;
  *plan = PlanOf(advice);
  return true;
}

std::vector<BYTE> SerializeTraceResults(const std::vector<TraceResult>& results) {
  return WriteTraceResults(std::list<TraceResult>(results.begin(), results.end()));
}

bool ParseTraceResults(const BYTE* data, size_t size, std::vector<TraceResult>* results) {
  if (!data && size) return false;
  std::list<TraceResult> read;
  if (FAILED(ReadTraceResults(data, size, read))) return false;
  results->assign(read.begin(), read.end());
  return true;
}
