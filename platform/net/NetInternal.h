// What the net module's files share: the prefix's one computer and its
// workgroup.
#pragma once

#include <string>

#include "win/types.h"

namespace win::net {

inline constexpr char16_t kWorkgroup[] = u"WORKGROUP";
inline constexpr char16_t kProviderName[] = u"Microsoft Windows Network";

std::u16string LocalComputerName();
// True for a null or empty name and for the local computer's name, with or
// without a leading "\\" (compared without case).
bool IsLocalComputer(LPCWSTR name);

}  // namespace win::net
