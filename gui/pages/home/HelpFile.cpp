/*
 * Chooses a help file by a language id and opens it through the HTML Help function, which it finds
 * by way of the registry.
 */
#include "gui/pages/home/HelpFile.h"

#include "win/core.h"
#include "win/fs.h"
#include "win/htmlhelp.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

using HtmlHelpFunction = HWND (*)(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data);

// The control's library as its class's registration names it.
HtmlHelpFunction LoadHtmlHelp() {
  win::UniqueKey key;
  const std::u16string server = u"CLSID\\" + std::u16string(kHtmlHelpControlClass) + u"\\InprocServer32";
  std::u16string library;
  // The key's default value names the library; without it there is nothing to load and the result
  // is null.
  if (key.Open(HKEY_CLASSES_ROOT, server.c_str(), KEY_READ) != ERROR_SUCCESS ||
      win::registry::ReadString(key.Get(), u"", library) != ERROR_SUCCESS || library.empty())
    return nullptr;
  // The module is not released, because ShowHelpFile keeps the returned pointer for later calls.
  HMODULE module = LoadLibraryW(library.c_str());
  if (!module) return nullptr;
  return reinterpret_cast<HtmlHelpFunction>(reinterpret_cast<void*>(GetProcAddress(module, "HtmlHelpW")));
}

}  // namespace

// Sublanguages do not count: 0x0407 and 0x0807 both reduce to 0x07 and give "GM".
std::u16string HelpLanguageCode(LANGID language) {
  // The whole primary-language field: a narrower mask would take Gujarati
  // (0x47) for German (0x07).
  switch (PRIMARYLANGID(language)) {
    case 0x04:
      return u"CT";
    case 0x07:
      return u"GM";
    case 0x0A:
      return u"SP";
    case 0x0C:
      return u"FR";
    case 0x11:
      return u"JP";
    case 0x12:
      return u"KR";
    case 0x1D:
      return u"SW";
    default:
      return u"EN";
  }
}

std::u16string HelpFilePath(const std::u16string& folder, LANGID language) {
  const std::u16string own = folder + u"Nq2-" + HelpLanguageCode(language) + u"-Help.chm";
  if (GetFileAttributesW(own.c_str()) != INVALID_FILE_ATTRIBUTES) return own;
  return folder + u"Nq2-EN-Help.chm";
}

bool ShowHelpFile(const std::u16string& path) {
  // Looked up once per process, and a failure is kept too: after a null result each later call
  // returns false without a new search.
  static const HtmlHelpFunction html_help = LoadHtmlHelp();
  return html_help && html_help(nullptr, path.c_str(), HH_DISPLAY_TOPIC, 0) != nullptr;
}
