// The security descriptor definition language, both ways:
// "O:BAG:SYD:P(A;OICI;KA;;;SY)(D;;GA;;;BG)S:(AU;SAFA;KW;;;WD)".
#pragma once

#include <string>
#include <string_view>

#include "platform/security/Descriptor.h"

namespace win::security {

// ERROR_INVALID_PARAMETER for text that is not a descriptor (or holds
// object entries, which keys do not use).
DWORD ParseSddl(std::u16string_view text, CDescriptor* descriptor);
// The parts asked for, in the order O, G, D, S; LABEL_SECURITY_INFORMATION
// alone gives the SACL's label entries.
std::u16string FormatSddl(const CDescriptor& descriptor, SECURITY_INFORMATION parts);

}  // namespace win::security
