// The report "cleaner_log.log": an analysis report matches a golden file
// (UTF-16LE without a byte-order mark, CR LF, COM/ActiveX fifth, one list
// per issue even for combined flags), and reports are appended to the
// file, each header opening with three line ends.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "cleaner/CleanerReport.h"
#include "common/localdb/LocalDatabase.h"
#include "tests/support/include/BuildTree.h"
#include "win/fs.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF pairs and zero bytes as stored. A file that cannot be opened gives an
// empty string, so a comparison with it fails rather than throws.
std::string Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The text's memory as it stands, two bytes per code unit; on a little-endian machine that is
// UTF-16LE, comparable with a report file's bytes.
std::string Bytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

RegistryIssue ReportedIssue(DWORD root, std::u16string account, std::u16string key, DWORD flags,
                            std::vector<std::u16string> subkeys = {}, std::vector<std::u16string> values = {},
                            NewValueList::List new_values = {}) {
  // The fields take the key before the account, the parameters the account before the key. Both
  // are strings, so a swap would still compile.
  RegistryIssue issue{root, std::move(key), std::move(account), {}};
  issue.actions.flags = flags;
  issue.actions.subkey_names = std::move(subkeys);
  issue.actions.value_names = std::move(values);
  issue.actions.new_values = std::move(new_values);
  return issue;
}

TEST(CleanerReport, AnAnalysisReportMatchesTheGoldenFile) {
  const std::u16string run = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  CRegCleanerAdvice advice;
  // The flags are bits: 1 the whole key, 2 the named subkeys, 4 the named values, 8 new values.
  // Root 3 is the machine's hive, 4 the users', whose paths start with a SID.
  advice.lists[kStartup] = {ReportedIssue(3, u"", run, 4, {}, {u"Gone", u"Other"}),
                            ReportedIssue(4, u"", u"S-1-5-20\\" + run, 4, {}, {u"UserGone"})};
  // The second issue names a subkey without setting flag 2, so the golden file also settles how
  // such a name is reported.
  advice.lists[kComActiveX] = {ReportedIssue(3, u"", u"SOFTWARE\\Classes\\CLSID\\{x}", 2, {u"InprocServer32"}),
                               ReportedIssue(3, u"", u"SOFTWARE\\Classes\\AppID\\{y}", 1, {u"ignored"})};
  advice.lists[kFileExtensions] = {ReportedIssue(4, u"NT AUTHORITY\\NETWORK SERVICE",
                                                 u"S-1-5-20\\Software\\Explorer\\FileExts\\.txt\\OpenWithList", 8, {},
                                                 {}, {{u"a", u"x"}, {u"MRUList", u"a"}})};
  // 6 is 2 + 4: one issue with both a subkey and a value to delete.
  advice.lists[kHelpFiles] = {ReportedIssue(3, u"", u"SOFTWARE\\Microsoft\\Windows\\Help", 6, {u"S1"}, {u"v1"})};
  const CTranslatable translator("Nq2Cleaner");
  // Date and time are passed in as fixed text, so the result does not depend on the clock.
  const std::u16string report = FormatReportHeader(translator, kReportAnalysis, u"12/14/2026", u"1:02:03 PM") +
                                FormatReportBody(translator, advice);
  EXPECT_EQ(Bytes(report), Bytes(fs::path(SourceFile("cleaner/tests/fixtures")) / "AnalysisReport.golden"));
}

TEST(CleanerReport, ReportsAreAppendedWithoutAByteOrderMark) {
  fs::path folder;
  ASSERT_EQ(win::fs::HostPathOf(nq2utils::GetProductDataFolder(), &folder), 0u);
  fs::create_directories(folder);
  const fs::path file = folder / "cleaner_log.log";
  // A report left by an earlier run would make `first` hold more than one.
  fs::remove(file);
  const CTranslatable translator("Nq2Cleaner");
  CRegCleanerAdvice empty;
  ASSERT_EQ(WriteCleanerReport(translator, kReportAnalysis, empty), 0u);
  const std::string first = Bytes(file);
  ASSERT_EQ(WriteCleanerReport(translator, kReportClean, empty), 0u);
  const std::string both = Bytes(file);
  // Must stop the test on failure: substr below throws when its start lies past the end.
  ASSERT_GT(both.size(), first.size());
  EXPECT_EQ(both.substr(0, first.size()), first);
  const std::u16string opening = u"\r\n\r\n\r\nThe results of TidySweep registry ";
  // The opening is 40 code units, so 80 bytes; a mark in front would shift them all by two.
  EXPECT_EQ(first.substr(0, opening.size() * 2), Bytes(opening + u"")) << "no byte-order mark";
  const std::string second = both.substr(first.size());
  EXPECT_EQ(second.substr(0, (opening + u"clean pass. ").size() * 2), Bytes(opening + u"clean pass. "));
  // An empty analysis: nine "None." lines, Startup first.
  const std::u16string body = FormatReportBody(translator, empty);
  // 26 characters of text, 2 of line end and the first 3 of the next section make 31.
  EXPECT_EQ(body.substr(0, 31), u"Startup keys to fix: None.\r\nSha");
  EXPECT_EQ(first.substr(first.size() - body.size() * 2), Bytes(body));
}

}  // namespace
