// The fuzz targets over what the privacy tools read from a profile (see
// SuiteFuzzTargets.h). A program of their own: the tools' host pieces and
// the engine's define the same host services, so no one program links both.
#include <vector>

#include "common/toolframe/ToolServer.h"
#include "state/privacy/browsers/MozillaBrowserClean.h"
#include "tests/fuzz/FuzzFiles.h"
#include "tests/fuzz/SuiteFuzzTargets.h"

namespace {

// The tools' frame asks its host who it is (log source, translations).
const ToolServerDescription kServer = {
    u"Nq2PrivacyFuzz", &GUID_NULL, &GUID_NULL, u"Nq2PrivacyFuzzLib", u"Nq2State", "Nq2State", nullptr, 0,
};

bool SameCookies(const std::vector<ParsedCookie>& a, const std::vector<ParsedCookie>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].value != b[i].value || a[i].host != b[i].host || a[i].expiry != b[i].expiry ||
        a[i].secure != b[i].secure || a[i].path != b[i].path || a[i].domain != b[i].domain ||
        a[i].http_only != b[i].http_only || a[i].unparsed != b[i].unparsed)
      return false;
  return true;
}

}  // namespace

const ToolServerDescription& ToolServer() { return kServer; }

int FuzzCookiesTxt(const std::uint8_t* data, std::size_t size) {
  const std::u16string path = u"C:\\fuzz\\profile\\cookies.txt";
  WriteFile(path, data, size);
  std::u16string header;
  std::vector<ParsedCookie> cookies;
  // Whatever the file holds, it reads.
  if (FAILED(ReadCookiesTxt(path, header, cookies, {}, 0, {}))) __builtin_trap();
  if (FAILED(WriteCookiesTxt(path, header, cookies))) return 0;
  // Its rewrite keeps every line: the same comments and cookies.
  std::u16string again_header;
  std::vector<ParsedCookie> again;
  if (FAILED(ReadCookiesTxt(path, again_header, again, {}, 0, {})) || again_header != header ||
      !SameCookies(again, cookies))
    __builtin_trap();
  return 0;
}
