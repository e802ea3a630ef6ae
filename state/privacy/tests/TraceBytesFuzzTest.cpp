// Bounded random mutation of the trace eraser's byte strings through their
// readers, under the address and undefined-behaviour checkers: whatever the
// bytes, no crash and no read past the end; a string a reader accepts is
// written back to the same bytes it read.
#include <gtest/gtest.h>

#include <list>

#include "state/privacy/CookieWhitelist.h"
#include "state/privacy/TraceRecords.h"
#include "state/privacy/tests/TraceBytesFuzzTarget.h"
#include "tests/support/include/MutationRounds.h"

namespace {

using mutation::Bytes;
using mutation::RunMutations;

Bytes Of(const std::vector<BYTE>& bytes) { return Bytes(bytes.begin(), bytes.end()); }

TEST(TraceBytesMutation, AdviceResultsAndWhiteList) {
  CAllUsersBrowserAdvice plan{0x1F, 0xF, {}, 1};
  UserBrowserAdvice user{u"S-1-5-21-7", {{8, 0, 3, 0}, {1, 1, 12, 0}, {4, 2, 1, static_cast<int32_t>(0x80070003)}}, {}};
  user.cookieLists = {BrowserCookieList{1, 0, {{u"site", u"", u"C:\\Users\\a\\Cookies\\a@site[1].txt"}}},
                      BrowserCookieList{2, 0, {{u"SID", u"", u".example.org"}, {u"pref", u"", u"www.example.org"}}},
                      BrowserCookieList{4, 0, {}}};
  plan.users = {user, UserBrowserAdvice{u"S-1-5-21-8", {}, {}}};
  const std::list<TraceResult> results = {{8, 0, 3, 0, 0, u"S-1-5-21-7"}, {2, 4, 1, 0, 0, u"S-1-5-21-8"}};
  const CookieWhitelist whitelist = {{u"SID", u".example.org", 2}, {u"site", u"C:\\x.txt", 1}};
  const std::vector<Bytes> seeds = {
      WithSelector(0, Of(WriteBrowserAdvice(plan))),
      WithSelector(1, Of(WriteTraceResults(results))),
      WithSelector(2, Of(WriteCookieWhitelistBlob(whitelist))),
      WithSelector(3, Of(CookieWhitelistValueData(whitelist))),
  };
  RunMutations(seeds, 6000, [](const Bytes& b) { return FuzzTraceBytes(b.data(), b.size()); });
}

}  // namespace
