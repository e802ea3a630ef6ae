// The cleaner's report (see CleanerReport.h).
#include "cleaner/CleanerReport.h"

#include "cleaner/RegistryAccess.h"
#include "common/localdb/LocalDatabase.h"
#include "common/translation/FormatArg.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/locale.h"
#include "win/time.h"
#include "win/uniquehandle.h"

namespace {

// The sections in report order: COM/ActiveX, the first list, comes fifth.
struct ReportSection {
  // Untranslated English title, passed to the translator each time the body is built.
  const char* name;
  // Index into CRegCleanerAdvice::lists, so the report's order does not depend on the order of
  // those lists.
  std::size_t list;
};
// FormatReportBody walks this table from top to bottom. A category without a row here would be
// left out of the report even if its list held issues.
constexpr ReportSection kSections[] = {
    {"Startup", kStartup},
    {"Shared DLLs", kSharedDlls},
    {"Fonts", kFonts},
    {"Application Info", kApplicationInfo},
    {"COM/ActiveX", kComActiveX},
    {"File Extensions", kFileExtensions},
    {"Shared Folders", kSharedFolders},
    {"Help Files", kHelpFiles},
    {"MRU List", kMruList},
};

// Only an issue under kRootUsers names its account: for account "user1" the root name is preceded
// by "(user1) ".
std::u16string RootName(const RegistryIssue& issue) {
  if (issue.root == kRootUsers) return u"(" + issue.account + u") " + RootNameFromCode(issue.root);
  return RootNameFromCode(issue.root);
}

// The digits are plain ASCII, so widening them one by one gives valid UTF-16: 12 becomes u"12".
std::u16string Decimal(std::size_t number) {
  std::string digits = std::to_string(number);
  return std::u16string(digits.begin(), digits.end());
}

// WriteFile counts bytes, hence the multiplication: 10 characters go out as 20 bytes, unconverted.
// An empty text writes nothing and still succeeds.
DWORD WriteText(HANDLE file, const std::u16string& text) {
  DWORD written = 0;
  if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(char16_t)), &written, nullptr))
    return GetLastError();
  return ERROR_SUCCESS;
}

}  // namespace

// An empty result makes CreateFileW fail in WriteCleanerReport, which then returns that error.
std::u16string CleanerReportPath() {
  const std::u16string folder = nq2utils::GetProductDataFolder();
  return folder.empty() ? folder : folder + u"\\cleaner_log.log";
}

// kDeleteKey is matched by equality, the other flags as bits in the order subkeys, values,
// replacements. Flags of kDeleteSubkeys | kReplaceValues therefore print the subkeys alone, and
// flags that match no branch print only the key's line.
std::u16string FormatIssueEntry(const CTranslatable& translator, const RegistryIssue& issue) {
  std::u16string entry = RootName(issue) + u"\\" + issue.key_path + u":\r\n";
  const IssueActions& actions = issue.actions;
  // One list only, even when the flags combine several bits.
  if (actions.flags == kDeleteKey) {
    entry += translator.Translate(" Delete the whole key");
  } else if (actions.flags & kDeleteSubkeys) {
    entry += translator.Translate("Subkeys to delete:\r\n");
    for (const std::u16string& name : actions.subkey_names) entry += name + u"\r\n";
  } else if (actions.flags & kDeleteValues) {
    entry += translator.Translate("Values to delete:\r\n");
    for (const std::u16string& name : actions.value_names) entry += name + u"\r\n";
  } else if (actions.flags & kReplaceValues) {
    entry += translator.Translate("Set new values for the key:\r\n");
    for (const NewValue& value : actions.new_values) entry += value.first + u"/" + value.second + u"\r\n";
  }
  // The whole-key text has no line end of its own, so this closes its line and leaves one blank
  // line. After a list, whose last name already ends its line, it leaves two.
  return entry + u"\r\n\r\n";
}

// The name arrives already translated. An empty list ends after "None." with no total; three
// issues under "Fonts" end with "TOTAL for Fonts : 3 error(s)" when the texts are untranslated.
std::u16string FormatCategorySection(const CTranslatable& translator, const std::u16string& name,
                                     const RegistryIssueList& list) {
  std::u16string section = name + translator.Translate(" keys to fix: ");
  if (list.empty()) return section + translator.Translate("None.\r\n");
  section += u"\r\n";
  for (const RegistryIssue& issue : list) section += FormatIssueEntry(translator, issue);
  return section + translator.Translate("TOTAL for ") + name + u" : " + Decimal(list.size()) +
         translator.Translate(" error(s)\r\n") + u"\r\n\r\n";
}

// A mode that is neither analysis nor clean gives an empty header, and WriteCleanerReport still
// goes on to the body.
std::u16string FormatReportHeader(const CTranslatable& translator, int mode, const std::u16string& date,
                                  const std::u16string& time) {
  CFormatText header;
  if (mode == kReportAnalysis)
    header = translator.Translate("\r\n\r\n\r\nThe results of TidySweep registry analyze pass. %1 %2\r\n");
  else if (mode == kReportClean)
    header = translator.Translate("\r\n\r\n\r\nThe results of TidySweep registry clean pass. %1 %2\r\n");
  else
    return std::u16string();
  // The inner call puts in the date for %1, the outer one the time for %2; swapping them would
  // swap the two in the text.
  return FormatArg(FormatArg(header, date), time).Text();
}

std::u16string FormatReportBody(const CTranslatable& translator, const CRegCleanerAdvice& advice) {
  std::u16string body;
  for (const ReportSection& section : kSections)
    body += FormatCategorySection(translator, translator.Translate(section.name), advice.lists[section.list]);
  return body;
}

DWORD WriteCleanerReport(const CTranslatable& translator, int mode, const CRegCleanerAdvice& advice) {
  // OPEN_ALWAYS creates a missing file and keeps the content of an existing one, so earlier
  // reports survive. The sharing flags let other programs read, write or delete the log meanwhile.
  win::UniqueHandle file(CreateFileW(CleanerReportPath().c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0,
                                     nullptr));
  if (!file) return GetLastError();
  // INVALID_SET_FILE_POINTER is also a possible low half of a position, so only the last error
  // tells a failure from a success.
  if (SetFilePointer(file.Get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
    return GetLastError();
  // Date and time are both formatted from this one reading, so they cannot fall on different sides
  // of midnight.
  SYSTEMTIME now{};
  GetLocalTime(&now);
  WCHAR date[64] = {};
  WCHAR time[64] = {};
  // A failed conversion leaves an empty text, and the report is written without it.
  if (!GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, 64)) date[0] = 0;
  if (!GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, time, 64)) time[0] = 0;
  // Header and body are two writes: if the second fails, the header is already in the file.
  DWORD error = WriteText(file.Get(), FormatReportHeader(translator, mode, date, time));
  if (error != ERROR_SUCCESS) return error;
  return WriteText(file.Get(), FormatReportBody(translator, advice));
}
