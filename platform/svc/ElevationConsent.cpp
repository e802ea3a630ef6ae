// The machine's consent to elevation and the programs that ask for it.
// The consent is one value the administrator keeps in HKLM, as a user would
// answer the prompt; the elevation moniker (com) and the shell's start of a
// program that requires the administrator both ask it.
#include <fstream>
#include <iterator>

#include "win/errors.h"
#include "win/prefix.h"
#include "win/process.h"
#include "win/registry.h"

namespace win::process {

namespace {

constexpr char16_t kElevationKey[] = u"SOFTWARE\\Calvorix\\Elevation";
constexpr char16_t kConsentValue[] = u"ConsentGiven";
// A manifest is a few hundred bytes; more is not one.
constexpr std::streamsize kManifestLimit = 64 * 1024;

}  // namespace

DWORD SetElevationConsent(bool approve) {
  if (!CurrentUser().is_administrator) return ERROR_ACCESS_DENIED;
  return static_cast<DWORD>(registry::SetDword(HKEY_LOCAL_MACHINE, kElevationKey, kConsentValue, approve ? 1 : 0));
}

bool ElevationConsentGiven() {
  DWORD given = 0;
  return registry::GetDword(HKEY_LOCAL_MACHINE, kElevationKey, kConsentValue, &given) == ERROR_SUCCESS && given == 1;
}

bool RequiresAdministrator(const std::filesystem::path& program) {
  std::ifstream in(program.string() + ".manifest", std::ios::binary);
  if (!in) return false;
  std::string text(static_cast<std::size_t>(kManifestLimit), '\0');
  in.read(text.data(), kManifestLimit);
  text.resize(static_cast<std::size_t>(in.gcount()));
  const std::size_t element = text.find("requestedExecutionLevel");
  if (element == std::string::npos) return false;
  const std::size_t end = text.find('>', element);
  const std::string attributes = text.substr(element, end == std::string::npos ? std::string::npos : end - element);
  return attributes.find("level=\"requireAdministrator\"") != std::string::npos ||
         attributes.find("level='requireAdministrator'") != std::string::npos;
}

}  // namespace win::process
