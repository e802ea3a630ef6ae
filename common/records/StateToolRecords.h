// The records the four state tools hand their clients (advice, results,
// the cookie white list, statistics) and the ones a client hands back, with
// their byte form: little-endian, packed, texts as a u32 count of UTF-16
// units followed by the units, lists as a u32 item count followed by the
// items. The tools write these bytes and read the advice handed back; the
// main program reads them and writes the advice it returns. Both sides use
// these readers and writers, so every byte is fixed in one place, and both
// work on these records themselves: a tool builds its advice and results
// in them, so no type of its own repeats their fields.
//
// Each blob has a reader and a writer. A reader takes the whole byte string
// of one blob: no bytes for a size above 0, a count its bytes cannot hold,
// a record cut short or bytes left over (more than the reader is told to
// pass over) make it fail with E_FAIL, and the destination is then left as
// it was. Nothing is read past the end and nothing is allocated for a count
// before the bytes for it are known to be there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/records/FileRecords.h"
#include "win/errors.h"
#include "win/types.h"

// For the readers that take it: how many bytes behind the blob are passed
// over (a client's padding) rather than refused.
inline constexpr size_t kAnyTrailingBytes = SIZE_MAX;

// ---- Duplicate finder --------------------------------------------------------------------------

// One file of a deletion run.
using DuplicateDeleteResult = DeletedFileRecord;

// One group of files with the same contents: the first file and the others,
// with their last-write times (FILETIME values, as stored).
struct Md5FileDuplicateEntry {
  std::u16string file;
  std::list<std::u16string> duplicates;
  std::list<uint64_t> duplicateTimes;
  uint64_t size = 0;
  uint64_t time = 0;
  bool operator==(const Md5FileDuplicateEntry&) const = default;
};

// The finder's advice (groups, after a scan) or results (deletions, after
// a deletion run); in the blob the deletions come first.
struct DuplicateGroupList {
  std::list<DuplicateDeleteResult> deletions;
  std::list<Md5FileDuplicateEntry> groups;
  bool operator==(const DuplicateGroupList&) const = default;
};

HRESULT ReadDuplicateGroupList(const BYTE* data, size_t size, DuplicateGroupList& list);
std::vector<BYTE> WriteDuplicateGroupList(const DuplicateGroupList& list);

// ---- File shredder -----------------------------------------------------------------------------

// One file of a shredding run. The size is -1 when the file's attributes
// could not be read (the time is then meaningless).
struct ShredResult {
  std::u16string path;
  uint64_t time = 0;
  int64_t size = 0;
  HRESULT result = S_OK;
  bool operator==(const ShredResult&) const = default;
};

HRESULT ReadShredResults(const BYTE* data, size_t size, std::list<ShredResult>& results);
std::vector<BYTE> WriteShredResults(const std::list<ShredResult>& results);

// ---- Temporary-file and recycle-bin cleaner -----------------------------------------------------

// A temporary file an analysis found, and one a cleaning deleted.
using TempFileEntry = FoundFileRecord;
using TempDeleteResult = DeletedFileRecord;

// One analysed drive.
struct TempDriveAdvice {
  std::u16string drive;
  std::list<TempFileEntry> files;
  BYTE recycleBinFound = 0;  // non-zero: the bin was analysed (and is to be emptied)
  std::u16string recycleBinRoot;
  uint64_t recycleBinBytes = 0;
  uint64_t recycleBinFiles = 0;
  bool operator==(const TempDriveAdvice&) const = default;
};

// Whether a temporary file that the clean-up could not delete is still
// there: one it found gone (removed meanwhile) is not left behind.
inline bool TempFileLeftBehind(const TempDeleteResult& file) {
  return file.error != 0 && file.error != ERROR_FILE_NOT_FOUND && file.error != ERROR_PATH_NOT_FOUND;
}

// One cleaned drive. The two recycle-bin bytes are set together; the
// result is E_FAIL when the run did not set about the bin.
struct TempDriveResult {
  std::u16string drive;
  std::list<TempDeleteResult> deletedFiles;
  BYTE recycleBinHandled = 0;
  BYTE recycleBinEmptied = 0;
  HRESULT recycleBinResult = E_FAIL;
  uint64_t recycleBinBytesRemoved = 0;
  uint64_t recycleBinFilesRemoved = 0;
  double freeSpaceBefore = 0;
  double freeSpaceAfter = 0;
  bool operator==(const TempDriveResult&) const = default;
};

// One point of the cleaner's statistics: an OLE date and the bytes
// reclaimed.
struct TempStatisticsPoint {
  double date = 0;
  double reclaimed = 0;
  bool operator==(const TempStatisticsPoint&) const = default;
};

HRESULT ReadTempDriveAdvice(const BYTE* data, size_t size, std::list<TempDriveAdvice>& advice);
HRESULT ReadTempDriveAdvice(const BYTE* data, size_t size, std::list<TempDriveAdvice>& advice, size_t trailing);
std::vector<BYTE> WriteTempDriveAdvice(const std::list<TempDriveAdvice>& advice);
HRESULT ReadTempDriveResults(const BYTE* data, size_t size, std::list<TempDriveResult>& results);
std::vector<BYTE> WriteTempDriveResults(const std::list<TempDriveResult>& results);
HRESULT ReadTempStatistics(const BYTE* data, size_t size, std::list<TempStatisticsPoint>& points);
std::vector<BYTE> WriteTempStatistics(const std::list<TempStatisticsPoint>& points);

// ---- Trace eraser ------------------------------------------------------------------------------

// One counted item kind of one browser (0 for the computer's kinds).
struct TraceItemCount {
  int32_t kind = 0;
  int32_t browser = 0;
  int32_t count = 0;
  HRESULT result = S_OK;
  bool operator==(const TraceItemCount&) const = default;
};

// One cookie in the eraser's order (for Firefox: name, value, host). The
// eraser leaves the value empty in its advice.
struct BrowserCookie {
  std::u16string first;
  std::u16string second;
  std::u16string third;
  bool operator==(const BrowserCookie&) const = default;
};

struct BrowserCookieList {
  int32_t browser = 0;
  HRESULT result = S_OK;
  std::list<BrowserCookie> cookies;
  bool operator==(const BrowserCookieList&) const = default;
};

// One user's analysis; the user is the account's SID text.
struct UserBrowserAdvice {
  std::u16string user;
  std::list<TraceItemCount> itemCounts;
  std::list<BrowserCookieList> cookieLists;
  bool operator==(const UserBrowserAdvice&) const = default;
};

// The advice of one analysis. The eraser writes the kind mask before the
// browser mask.
struct CAllUsersBrowserAdvice {
  int32_t cleaningMethod = 0;
  int32_t browsers = 0;
  std::list<UserBrowserAdvice> users;
  BYTE internetExplorerItems = 0;
  bool operator==(const CAllUsersBrowserAdvice&) const = default;
};

// One item kind, browser and user a cleaning run touched.
struct TraceResult {
  int32_t kind = 0;
  int32_t browser = 0;
  uint32_t countBefore = 0;
  uint32_t countAfter = 0;
  HRESULT result = S_OK;
  std::u16string user;
  bool operator==(const TraceResult&) const = default;
};

// One entry of the cookie white list: a cookie's first and second text as
// the eraser keeps them, and the browser bit. Ordered by first, second,
// browser.
struct cookie_whitelist {
  std::u16string first;
  std::u16string second;
  uint32_t browser = 0;
  bool operator==(const cookie_whitelist&) const = default;
  bool operator<(const cookie_whitelist& other) const {
    return std::tie(first, second, browser) < std::tie(other.first, other.second, other.browser);
  }
};

// One analysis's or clean's total of traces at an OLE date.
struct TraceStatisticsPoint {
  double date = 0;
  uint32_t traces = 0;
  bool operator==(const TraceStatisticsPoint&) const = default;
};

HRESULT ReadBrowserAdvice(const BYTE* data, size_t size, CAllUsersBrowserAdvice& advice);
HRESULT ReadBrowserAdvice(const BYTE* data, size_t size, CAllUsersBrowserAdvice& advice, size_t trailing);
std::vector<BYTE> WriteBrowserAdvice(const CAllUsersBrowserAdvice& advice);
HRESULT ReadTraceResults(const BYTE* data, size_t size, std::list<TraceResult>& results);
std::vector<BYTE> WriteTraceResults(const std::list<TraceResult>& results);
// The blob lists the entries; read into a set, repeats collapse. The list
// forms keep the entries' order and repeats.
HRESULT ReadCookieWhitelistBlob(const BYTE* data, size_t size, std::set<cookie_whitelist>& whitelist);
std::vector<BYTE> WriteCookieWhitelistBlob(const std::set<cookie_whitelist>& whitelist);
HRESULT ReadCookieWhitelistBlob(const BYTE* data, size_t size, std::list<cookie_whitelist>& whitelist);
std::vector<BYTE> WriteCookieWhitelistBlob(const std::list<cookie_whitelist>& whitelist);
HRESULT ReadTraceStatistics(const BYTE* data, size_t size, std::list<TraceStatisticsPoint>& points);
std::vector<BYTE> WriteTraceStatistics(const std::list<TraceStatisticsPoint>& points);
