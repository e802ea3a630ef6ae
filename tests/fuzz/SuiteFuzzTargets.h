// Entry points over what the suite's programs read from outside: files,
// registry values and a mail server's replies that another account or a
// damaged disk may have written. One input each; never a crash, a hang or a
// read out of bounds whatever the bytes. libFuzzer drives them in a clang
// build (LibFuzzerMain.cpp, one program per target); the test suite drives
// them with bounded random mutations of real inputs under the address and
// undefined-behaviour checkers (MutationTest.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// The statistics form a client receives, then the unmovable-file list.
int FuzzStatisticsForm(const std::uint8_t* data, std::size_t size);
// The main program's readers of what the engine and the tools send: the
// statistics form, the unmovable-file list, the cluster map, and a
// notification payload read field by field (the input's first byte picks
// the fields).
int FuzzClientStatisticsForm(const std::uint8_t* data, std::size_t size);
int FuzzClientUnmovableList(const std::uint8_t* data, std::size_t size);
int FuzzClientVolumeMap(const std::uint8_t* data, std::size_t size);
// The most-fragmented-files list of the statistics form on its own.
int FuzzClientFragmentedFileList(const std::uint8_t* data, std::size_t size);
int FuzzNotificationPayload(const std::uint8_t* data, std::size_t size);
// A drive's stored settings stream, loaded into a drive object.
int FuzzDriveSettingsStream(const std::uint8_t* data, std::size_t size);
// A "config.ini" file, read and asked for values.
int FuzzConfigIni(const std::uint8_t* data, std::size_t size);
// A translation file's bytes, loaded into a table and looked up.
int FuzzTranslationFile(const std::uint8_t* data, std::size_t size);
// The boot-time pass's message file.
int FuzzBootMessageFile(const std::uint8_t* data, std::size_t size);
// The boot state file in the system folder, read and searched.
int FuzzBootStateFile(const std::uint8_t* data, std::size_t size);
// Windows' layout file, read line by line.
int FuzzLayoutFile(const std::uint8_t* data, std::size_t size);
// The agent's settings record, read and written back.
int FuzzAgentSettingsRecord(const std::uint8_t* data, std::size_t size);
// A registry cleaner advice a client hands back to be fixed, parsed and
// written back.
int FuzzRegCleanerAdvice(const std::uint8_t* data, std::size_t size);
// The body of a registry cleaner's rollback file, parsed and written back.
int FuzzRollbackFile(const std::uint8_t* data, std::size_t size);
// A temporary-file cleaner advice a client hands back to Fix, parsed and
// written back.
int FuzzTempRecycleAdvice(const std::uint8_t* data, std::size_t size);
// The main program's readers of the state tools' blobs, each blob as a
// tool hands it over: the duplicate finder's groups or deletions, the
// shredder's results, the temporary-file cleaner's advice, results and
// statistics, the trace eraser's advice, results, cookie white list and
// statistics. Read, then written back.
int FuzzDuplicateGroupList(const std::uint8_t* data, std::size_t size);
int FuzzShredResults(const std::uint8_t* data, std::size_t size);
int FuzzTempDriveAdvice(const std::uint8_t* data, std::size_t size);
int FuzzTempDriveResults(const std::uint8_t* data, std::size_t size);
int FuzzTempStatistics(const std::uint8_t* data, std::size_t size);
int FuzzBrowserAdvice(const std::uint8_t* data, std::size_t size);
int FuzzTraceResults(const std::uint8_t* data, std::size_t size);
int FuzzCookieWhitelist(const std::uint8_t* data, std::size_t size);
int FuzzTraceStatistics(const std::uint8_t* data, std::size_t size);
// One request record of a remote console, dispatched to handlers that
// answer without acting.
int FuzzConsoleRequest(const std::uint8_t* data, std::size_t size);
// A mail server's replies to one mail transaction.
int FuzzSmtpReplies(const std::uint8_t* data, std::size_t size);
// The update site's version file ("update.ini"), as the update programs
// load it after its download.
int FuzzVersionFile(const std::uint8_t* data, std::size_t size);
// A sequence condition of an installer package, read with properties of
// fixed values.
int FuzzInstallCondition(const std::uint8_t* data, std::size_t size);
// An installer package as the machine's installer reads it: its tables
// queried, their conditions read, its libraries and cabinet written out.
int FuzzInstallerPackage(const std::uint8_t* data, std::size_t size);
// A profile's cookies.txt, read as the trace eraser reads it, written back
// and read again: the same cookies and comments.
int FuzzCookiesTxt(const std::uint8_t* data, std::size_t size);
// A registry value's text (the bytes as UTF-16 units) judged as a file
// reference, with and without a pass's memo: the same answer.
int FuzzFileReference(const std::uint8_t* data, std::size_t size);
// Registry values where the registry cleaner's categories look (the bytes
// as UTF-16 lines, one value each), analysed; the advice reads back as
// written.
int FuzzRegistryAnalysis(const std::uint8_t* data, std::size_t size);
// The record of the null-session shares the browser opened, read, written
// back and read again.
int FuzzNullSessionShares(const std::uint8_t* data, std::size_t size);
// A message of the session pipe, read as each request and reply it may be;
// what was read writes back to the bytes it was read from.
int FuzzAgentS1Message(const std::uint8_t* data, std::size_t size);
// What the support report shows of a registry value or a boot.ini: the
// first byte picks a value's type (or boot.ini), the rest is its data.
int FuzzSupportReportValue(const std::uint8_t* data, std::size_t size);
// The start of a FAT16 or FAT32 volume image (zeros to 8 MiB) as the
// boot-time pass reads it: its boot sector and table, paths looked up in
// its folders, a file's extents, the cluster bitmap, and moves that write.
int FuzzBootPassFat(const std::uint8_t* data, std::size_t size);
