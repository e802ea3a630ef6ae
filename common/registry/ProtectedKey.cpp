// CreateProtectedKey (see ProtectedKey.h).
#include "common/registry/ProtectedKey.h"

#include "win/core.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/security.h"

namespace {

// P keeps inherited entries out; the two entries give full key access to the system and to
// administrators.
constexpr char16_t kProtectedSecurity[] = u"D:P(A;;KA;;;SY)(A;;KA;;;BA)";

}  // namespace

LSTATUS CreateProtectedKey(HKEY settings, win::UniqueKey* key) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedSecurity, SDDL_REVISION_1, &descriptor, nullptr))
    return GetLastError();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // WRITE_DAC is asked for because RegSetKeySecurity needs it on this handle.
  LSTATUS status = RegCreateKeyExW(settings, kProtectedKeyName, 0, nullptr, 0, KEY_READ | KEY_WRITE | WRITE_DAC,
                                   &attributes, key->Put(), nullptr);
  // The attributes above count only when the key is created; one that already exists keeps its old
  // DACL until this call.
  if (status == ERROR_SUCCESS) status = RegSetKeySecurity(key->Get(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  return status;
}
