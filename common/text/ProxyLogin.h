// ProxyWithoutLogin: a proxy list ("[protocol=][scheme://][login@]host[:port]"
// entries separated by blanks or ";") with the login of each entry
// ("user:pass@") dropped, for whoever may not see it: the update settings'
// plain copy and the agent's answers to ordinary accounts.
#pragma once

#include <string>
#include <string_view>

std::string ProxyWithoutLogin(std::string_view proxy);
std::u16string ProxyWithoutLogin(std::u16string_view proxy);
