// The state tools' records in their byte form (see StateToolRecords.h).
// Each record has a Get and a Put over the suite's bounded byte reader and
// writer, and the fewest bytes it can take, which bounds every list count
// before anything is allocated for it.
#include "common/records/StateToolRecords.h"

#include <utility>

#include "common/bytes/ByteReader.h"
#include "common/bytes/ByteWriter.h"

namespace {

// Turns nested records into packed bytes and back by overload resolution: a public Read function
// enters ReadWhole, which calls the Get for its type, and GetAll and GetList recurse through
// fields and items; Write functions take the mirror path through WriteWhole, Put, PutAll and
// PutList. One reader or writer is passed by reference through the whole recursion, so the order
// of the calls is the layout. GetList asks Least for the item's minimum size, so a change of
// fields has to be made in the record's Get, its Put and its Least together.
template <typename T>
struct Least;

// Fields of fixed size, and texts and lists at their shortest (a count of
// 0), in the order of each record.
template <>
struct Least<std::u16string> {
  // Just the count of an empty text. A larger figure would make GetList refuse valid lists of
  // empty texts.
  static constexpr size_t value = 4;
};
template <>
struct Least<uint64_t> {
  // Needed because duplicateTimes is a list of bare integers, and GetList looks up Least for every
  // item type.
  static constexpr size_t value = 8;
};
template <>
struct Least<FoundFileRecord> {
  static constexpr size_t value = 4 + 8;
};
template <>
struct Least<DeletedFileRecord> {
  static constexpr size_t value = 4 + 8 + 4;
};
template <>
struct Least<Md5FileDuplicateEntry> {
  // Two empty lists count 4 each here, so the shortest group takes 28 bytes: file, duplicates,
  // duplicateTimes, size, time.
  static constexpr size_t value = 4 + 4 + 4 + 8 + 8;
};
template <>
struct Least<ShredResult> {
  static constexpr size_t value = 4 + 8 + 8 + 4;
};
template <>
struct Least<TempDriveAdvice> {
  // 29 bytes: the single byte of recycleBinFound is followed directly by the root's count, with no
  // padding. sizeof of the struct would therefore be no substitute.
  static constexpr size_t value = 4 + 4 + 1 + 4 + 8 + 8;
};
template <>
struct Least<TempDriveResult> {
  // 46 bytes. With an empty drive and no files, the two flag bytes lie at offsets 8 and 9 and the
  // result starts at 10, unaligned.
  static constexpr size_t value = 4 + 4 + 1 + 1 + 4 + 8 + 8 + 8 + 8;
};
template <>
struct Least<TempStatisticsPoint> {
  static constexpr size_t value = 8 + 8;
};
template <>
struct Least<TraceItemCount> {
  static constexpr size_t value = 16;
};
template <>
struct Least<BrowserCookie> {
  static constexpr size_t value = 4 + 4 + 4;
};
template <>
struct Least<BrowserCookieList> {
  static constexpr size_t value = 4 + 4 + 4;
};
template <>
struct Least<UserBrowserAdvice> {
  static constexpr size_t value = 4 + 4 + 4;
};
template <>
struct Least<TraceResult> {
  // Five 32-bit fields (kind, browser, both counts, result) and the count of an empty user text:
  // 24 bytes.
  static constexpr size_t value = 4 * 5 + 4;
};
template <>
struct Least<cookie_whitelist> {
  static constexpr size_t value = 4 + 4 + 4;
};
template <>
struct Least<TraceStatisticsPoint> {
  static constexpr size_t value = 8 + 4;
};

// Every record's reader and writer, declared before the templates that
// call them.
bool Get(CByteReader& in, FoundFileRecord& value);
// These declarations are needed for lookup inside the templates: the records live in the global
// namespace, and argument-dependent lookup does not reach into an unnamed namespace. An overload
// declared only after GetList or GetAll would not be found there.
void Put(CByteWriter& out, const FoundFileRecord& value);
bool Get(CByteReader& in, DeletedFileRecord& value);
void Put(CByteWriter& out, const DeletedFileRecord& value);
bool Get(CByteReader& in, Md5FileDuplicateEntry& value);
void Put(CByteWriter& out, const Md5FileDuplicateEntry& value);
bool Get(CByteReader& in, ShredResult& value);
void Put(CByteWriter& out, const ShredResult& value);
bool Get(CByteReader& in, TempDriveAdvice& value);
void Put(CByteWriter& out, const TempDriveAdvice& value);
bool Get(CByteReader& in, TempDriveResult& value);
void Put(CByteWriter& out, const TempDriveResult& value);
bool Get(CByteReader& in, TempStatisticsPoint& value);
void Put(CByteWriter& out, const TempStatisticsPoint& value);
bool Get(CByteReader& in, TraceItemCount& value);
void Put(CByteWriter& out, const TraceItemCount& value);
bool Get(CByteReader& in, BrowserCookie& value);
void Put(CByteWriter& out, const BrowserCookie& value);
bool Get(CByteReader& in, BrowserCookieList& value);
void Put(CByteWriter& out, const BrowserCookieList& value);
bool Get(CByteReader& in, UserBrowserAdvice& value);
void Put(CByteWriter& out, const UserBrowserAdvice& value);
bool Get(CByteReader& in, CAllUsersBrowserAdvice& value);
void Put(CByteWriter& out, const CAllUsersBrowserAdvice& value);
bool Get(CByteReader& in, TraceResult& value);
void Put(CByteWriter& out, const TraceResult& value);
bool Get(CByteReader& in, cookie_whitelist& value);
void Put(CByteWriter& out, const cookie_whitelist& value);
bool Get(CByteReader& in, TraceStatisticsPoint& value);
void Put(CByteWriter& out, const TraceStatisticsPoint& value);
bool Get(CByteReader& in, DuplicateGroupList& value);
void Put(CByteWriter& out, const DuplicateGroupList& value);
// Declared ahead of GetAll, whose fields include lists, and of GetList, whose items can contain
// further lists; the bodies follow once GetList and PutList exist.
template <typename T>
bool Get(CByteReader& in, std::list<T>& items);
template <typename T>
void Put(CByteWriter& out, const std::list<T>& items);

bool Get(CByteReader& in, std::u16string& text) { return in.Text(&text); }
bool Get(CByteReader& in, uint64_t& value) { return in.U64(&value); }
// Goes through an unsigned temporary because the reader delivers 64-bit values as uint64_t; value
// is untouched when the read fails.
bool Get(CByteReader& in, int64_t& value) {
  uint64_t raw = 0;
  if (!in.U64(&raw)) return false;
  // The bit pattern is kept, so a shredded file's size of -1 is stored as eight 0xFF bytes and
  // comes back as -1.
  value = static_cast<int64_t>(raw);
  return true;
}
bool Get(CByteReader& in, int32_t& value) { return in.I32(&value); }
bool Get(CByteReader& in, uint32_t& value) { return in.U32(&value); }
bool Get(CByteReader& in, BYTE& value) { return in.U8(&value); }
bool Get(CByteReader& in, double& value) { return in.F64(&value); }

void Put(CByteWriter& out, const std::u16string& text) { out.Text(text); }
void Put(CByteWriter& out, uint64_t value) { out.U64(value); }
void Put(CByteWriter& out, int64_t value) { out.U64(static_cast<uint64_t>(value)); }
void Put(CByteWriter& out, int32_t value) { out.I32(value); }
void Put(CByteWriter& out, uint32_t value) { out.U32(value); }
void Put(CByteWriter& out, BYTE value) { out.U8(value); }
void Put(CByteWriter& out, double value) { out.F64(value); }

// A list: the count is refused when the bytes left cannot hold that many
// of the shortest item; the destination is cleared, then filled in order.
template <typename Container>
bool GetList(CByteReader& in, Container& items) {
  using Item = typename Container::value_type;
  uint32_t count = 0;
  // For ShredResult the minimum is 24, so with 48 bytes left a count of 2 passes and 3 is refused.
  // Passing is no promise that the items fit: longer texts can still run out of bytes, which the
  // Get of the item reports.
  if (!in.Count(&count, Least<Item>::value)) return false;
  // Comes after the count check, so a refused count leaves the destination alone. A failure
  // further on leaves it partly filled, which ReadWhole hides by parsing into a temporary.
  items.clear();
  for (uint32_t i = 0; i < count; ++i) {
    // A fresh item for each round, so nothing from the previous one carries over.
    Item item{};
    if (!Get(in, item)) return false;
    items.push_back(std::move(item));
  }
  return true;
}

// Works for any container with size() and iteration, which lets the white list's set share it with
// the lists. Items are written in iteration order, with no separators.
template <typename Container>
void PutList(CByteWriter& out, const Container& items) {
  out.U32(static_cast<uint32_t>(items.size()));
  for (const auto& item : items) Put(out, item);
}

// Every field of a record in order: Get stops at the first that fails.
template <typename... Fields>
bool GetAll(CByteReader& in, Fields&... fields) {
  // The fold over && runs left to right and short-circuits, so fields are read in argument order
  // and nothing is read after a failure.
  return (Get(in, fields) && ...);
}
// The comma fold also runs left to right; the argument order of each PutAll call must match that
// of the record's Get.
template <typename... Fields>
void PutAll(CByteWriter& out, const Fields&... fields) {
  (Put(out, fields), ...);
}

// Lists inside records go through the same Get and Put.
template <typename T>
bool Get(CByteReader& in, std::list<T>& items) {
  return GetList(in, items);
}
template <typename T>
void Put(CByteWriter& out, const std::list<T>& items) {
  PutList(out, items);
}

// HRESULTs travel as 32-bit integers.
bool GetResult(CByteReader& in, HRESULT& result) {
  // A separate function rather than a Get overload, so reading a result does not depend on which
  // integer type HRESULT is defined as. Records with a result in the middle have to split their
  // GetAll around it.
  int32_t raw = 0;
  if (!in.I32(&raw)) return false;
  result = static_cast<HRESULT>(raw);
  return true;
}

// The record types' fields, in blob order.
bool Get(CByteReader& in, FoundFileRecord& f) { return GetAll(in, f.path, f.size); }
void Put(CByteWriter& out, const FoundFileRecord& f) { PutAll(out, f.path, f.size); }
bool Get(CByteReader& in, DeletedFileRecord& r) { return GetAll(in, r.path, r.size, r.error); }
void Put(CByteWriter& out, const DeletedFileRecord& r) { PutAll(out, r.path, r.size, r.error); }
bool Get(CByteReader& in, Md5FileDuplicateEntry& e) {
  // The two lists carry their own counts, and a blob in which these differ still parses; whoever
  // pairs times with files by position has to compare the sizes.
  return GetAll(in, e.file, e.duplicates, e.duplicateTimes, e.size, e.time);
}
void Put(CByteWriter& out, const Md5FileDuplicateEntry& e) {
  PutAll(out, e.file, e.duplicates, e.duplicateTimes, e.size, e.time);
}
bool Get(CByteReader& in, ShredResult& r) { return GetAll(in, r.path, r.time, r.size) && GetResult(in, r.result); }
// The braces select the int32_t overload of Put and reject a narrowing conversion at compile time,
// which keeps the result at the four bytes GetResult reads.
void Put(CByteWriter& out, const ShredResult& r) { PutAll(out, r.path, r.time, r.size, int32_t{r.result}); }
bool Get(CByteReader& in, TempDriveAdvice& a) {
  return GetAll(in, a.drive, a.files, a.recycleBinFound, a.recycleBinRoot, a.recycleBinBytes, a.recycleBinFiles);
}
void Put(CByteWriter& out, const TempDriveAdvice& a) {
  PutAll(out, a.drive, a.files, a.recycleBinFound, a.recycleBinRoot, a.recycleBinBytes, a.recycleBinFiles);
}
bool Get(CByteReader& in, TempDriveResult& r) {
  // Read in three runs because the result sits between the flag bytes and the 64-bit totals. The
  // && chain keeps that order and stops at the first run that fails.
  return GetAll(in, r.drive, r.deletedFiles, r.recycleBinHandled, r.recycleBinEmptied) &&
         GetResult(in, r.recycleBinResult) &&
         GetAll(in, r.recycleBinBytesRemoved, r.recycleBinFilesRemoved, r.freeSpaceBefore, r.freeSpaceAfter);
}
void Put(CByteWriter& out, const TempDriveResult& r) {
  PutAll(out, r.drive, r.deletedFiles, r.recycleBinHandled, r.recycleBinEmptied, int32_t{r.recycleBinResult},
         r.recycleBinBytesRemoved, r.recycleBinFilesRemoved, r.freeSpaceBefore, r.freeSpaceAfter);
}
bool Get(CByteReader& in, TempStatisticsPoint& p) { return GetAll(in, p.date, p.reclaimed); }
void Put(CByteWriter& out, const TempStatisticsPoint& p) { PutAll(out, p.date, p.reclaimed); }
bool Get(CByteReader& in, TraceItemCount& c) {
  return GetAll(in, c.kind, c.browser, c.count) && GetResult(in, c.result);
}
void Put(CByteWriter& out, const TraceItemCount& c) { PutAll(out, c.kind, c.browser, c.count, int32_t{c.result}); }
bool Get(CByteReader& in, BrowserCookie& c) { return GetAll(in, c.first, c.second, c.third); }
void Put(CByteWriter& out, const BrowserCookie& c) { PutAll(out, c.first, c.second, c.third); }
bool Get(CByteReader& in, BrowserCookieList& l) {
  // The result precedes the cookies, so a browser whose cookies could not be listed still takes 12
  // bytes: browser, result and a count of 0.
  return Get(in, l.browser) && GetResult(in, l.result) && Get(in, l.cookies);
}
void Put(CByteWriter& out, const BrowserCookieList& l) { PutAll(out, l.browser, int32_t{l.result}, l.cookies); }
bool Get(CByteReader& in, UserBrowserAdvice& u) { return GetAll(in, u.user, u.itemCounts, u.cookieLists); }
void Put(CByteWriter& out, const UserBrowserAdvice& u) { PutAll(out, u.user, u.itemCounts, u.cookieLists); }
bool Get(CByteReader& in, CAllUsersBrowserAdvice& a) {
  // The single byte comes last, behind the variable-length users; with no users the blob is 4 + 4
  // + 4 + 1 = 13 bytes. This record is only read as a whole blob, not as a list item, and so has
  // no Least.
  return GetAll(in, a.cleaningMethod, a.browsers, a.users, a.internetExplorerItems);
}
void Put(CByteWriter& out, const CAllUsersBrowserAdvice& a) {
  PutAll(out, a.cleaningMethod, a.browsers, a.users, a.internetExplorerItems);
}
bool Get(CByteReader& in, TraceResult& r) {
  // The user text follows the result, unlike in UserBrowserAdvice, where the user comes first.
  return GetAll(in, r.kind, r.browser, r.countBefore, r.countAfter) && GetResult(in, r.result) && Get(in, r.user);
}
void Put(CByteWriter& out, const TraceResult& r) {
  PutAll(out, r.kind, r.browser, r.countBefore, r.countAfter, int32_t{r.result}, r.user);
}
bool Get(CByteReader& in, cookie_whitelist& w) { return GetAll(in, w.first, w.second, w.browser); }
void Put(CByteWriter& out, const cookie_whitelist& w) { PutAll(out, w.first, w.second, w.browser); }
bool Get(CByteReader& in, TraceStatisticsPoint& p) { return GetAll(in, p.date, p.traces); }
void Put(CByteWriter& out, const TraceStatisticsPoint& p) { PutAll(out, p.date, p.traces); }
// Both lists are present in the blob even when one is unused: a scan without deletions starts with
// four zero bytes, and an empty record takes eight.
bool Get(CByteReader& in, DuplicateGroupList& l) { return GetAll(in, l.deletions, l.groups); }
void Put(CByteWriter& out, const DuplicateGroupList& l) { PutAll(out, l.deletions, l.groups); }

// One whole blob: every byte belongs to it but for at most `trailing`
// passed over; on failure (no bytes where a size is given, too) `value` is
// as it was.
template <typename T>
HRESULT ReadWhole(const BYTE* data, size_t size, T& value, size_t trailing = 0) {
  // A null pointer with size 0 gets past this check, but then fails in Get, since every blob
  // starts with at least one 32-bit value.
  if (!data && size) return E_FAIL;
  CByteReader in(data, size);
  // Parsing goes into a local value, and the caller's is replaced only after all checks have
  // passed.
  T read{};
  // With the default of 0 the blob must end exactly at the last field. With trailing 3, an empty
  // list (4 bytes) is accepted in up to 7 bytes and refused in 8; kAnyTrailingBytes is SIZE_MAX,
  // which Left() cannot exceed.
  if (!Get(in, read) || in.Left() > trailing) return E_FAIL;
  value = std::move(read);
  return S_OK;
}

template <typename T>
std::vector<BYTE> WriteWhole(const T& value) {
  // Declared before the writer, which appends to this vector and must not outlive it.
  std::vector<BYTE> bytes;
  CByteWriter out(bytes);
  Put(out, value);
  return bytes;
}

}  // namespace

HRESULT ReadDuplicateGroupList(const BYTE* data, size_t size, DuplicateGroupList& list) {
  // Leaves trailing at 0, so a single surplus byte is refused.
  return ReadWhole(data, size, list);
}
std::vector<BYTE> WriteDuplicateGroupList(const DuplicateGroupList& list) { return WriteWhole(list); }

HRESULT ReadShredResults(const BYTE* data, size_t size, std::list<ShredResult>& results) {
  return ReadWhole(data, size, results);
}
std::vector<BYTE> WriteShredResults(const std::list<ShredResult>& results) { return WriteWhole(results); }

HRESULT ReadTempDriveAdvice(const BYTE* data, size_t size, std::list<TempDriveAdvice>& advice) {
  return ReadWhole(data, size, advice);
}
// For advice handed back by a client that may pad its buffer; the padding is skipped without being
// looked at.
HRESULT ReadTempDriveAdvice(const BYTE* data, size_t size, std::list<TempDriveAdvice>& advice, size_t trailing) {
  return ReadWhole(data, size, advice, trailing);
}
std::vector<BYTE> WriteTempDriveAdvice(const std::list<TempDriveAdvice>& advice) { return WriteWhole(advice); }
HRESULT ReadTempDriveResults(const BYTE* data, size_t size, std::list<TempDriveResult>& results) {
  return ReadWhole(data, size, results);
}
std::vector<BYTE> WriteTempDriveResults(const std::list<TempDriveResult>& results) { return WriteWhole(results); }
HRESULT ReadTempStatistics(const BYTE* data, size_t size, std::list<TempStatisticsPoint>& points) {
  return ReadWhole(data, size, points);
}
std::vector<BYTE> WriteTempStatistics(const std::list<TempStatisticsPoint>& points) { return WriteWhole(points); }

HRESULT ReadBrowserAdvice(const BYTE* data, size_t size, CAllUsersBrowserAdvice& advice) {
  return ReadWhole(data, size, advice);
}
// The padded form for the browser advice. Its last field is one byte, so a blob cut just before it
// fails, while the same blob with padding there would take the first padding byte as the field.
HRESULT ReadBrowserAdvice(const BYTE* data, size_t size, CAllUsersBrowserAdvice& advice, size_t trailing) {
  return ReadWhole(data, size, advice, trailing);
}
std::vector<BYTE> WriteBrowserAdvice(const CAllUsersBrowserAdvice& advice) { return WriteWhole(advice); }
HRESULT ReadTraceResults(const BYTE* data, size_t size, std::list<TraceResult>& results) {
  return ReadWhole(data, size, results);
}
std::vector<BYTE> WriteTraceResults(const std::list<TraceResult>& results) { return WriteWhole(results); }
HRESULT ReadCookieWhitelistBlob(const BYTE* data, size_t size, std::list<cookie_whitelist>& whitelist) {
  return ReadWhole(data, size, whitelist);
}
std::vector<BYTE> WriteCookieWhitelistBlob(const std::list<cookie_whitelist>& whitelist) {
  return WriteWhole(whitelist);
}
HRESULT ReadCookieWhitelistBlob(const BYTE* data, size_t size, std::set<cookie_whitelist>& whitelist) {
  // Read as a list first: the blob may hold repeats, and the caller's set stays untouched if the
  // parse fails.
  std::list<cookie_whitelist> entries;
  if (HRESULT hr = ReadWhole(data, size, entries); FAILED(hr)) return hr;
  // Old entries are replaced, not merged. The set then drops entries equal in first, second and
  // browser; the same two texts with a different browser stay separate.
  whitelist.clear();
  whitelist.insert(entries.begin(), entries.end());
  return S_OK;
}
std::vector<BYTE> WriteCookieWhitelistBlob(const std::set<cookie_whitelist>& whitelist) {
  std::vector<BYTE> bytes;
  CByteWriter out(bytes);
  // Calls PutList directly because Put has no overload for sets. The entries come out sorted by
  // first, second, browser, so equal sets give equal bytes, whereas the list form keeps the
  // caller's order.
  PutList(out, whitelist);
  return bytes;
}
HRESULT ReadTraceStatistics(const BYTE* data, size_t size, std::list<TraceStatisticsPoint>& points) {
  // Points keep their stored order; neither sorting nor a check of the dates takes place.
  return ReadWhole(data, size, points);
}
std::vector<BYTE> WriteTraceStatistics(const std::list<TraceStatisticsPoint>& points) { return WriteWhole(points); }
