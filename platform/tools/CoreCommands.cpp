// Commands that need only the core: where the prefix is and who we are.
#include <cstdio>
#include <filesystem>

#include "platform/tools/PrefixTool.h"
#include "win/prefix.h"
#include "win/text.h"

namespace {

cvxprefix::PrefixCommand where("where", "", "print the prefix folder and the current user", [](const auto&) {
  const auto& user = win::CurrentUser();
  std::printf("prefix: %s\nuser:   %s (%s)%s\n", win::PrefixRoot().c_str(), win::ToUtf8(user.name).c_str(),
              win::ToUtf8(user.sid).c_str(), user.is_administrator ? ", administrator" : "");
  return 0;
});

}  // namespace
