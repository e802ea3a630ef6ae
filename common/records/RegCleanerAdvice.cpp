// The advice record and its byte form. The parse checks every count and
// every length against the bytes that remain before it uses them, so a
// damaged form from a client fails as a whole and nothing of it is kept.
#include "common/records/RegCleanerAdvice.h"

#include <new>
#include <stdexcept>

#include "common/bytes/ByteReader.h"
#include "common/bytes/ByteWriter.h"
#include "win/errors.h"

namespace {

// The size of a count, a root and a flags field, and also of an empty text.
constexpr std::size_t kU32 = 4;
// The least bytes one element of a list can take: an issue is its root,
// two empty texts, flags and three empty lists; a pair is two empty texts.
constexpr std::size_t kLeastIssueBytes = 7 * kU32;
// Must follow the written form: a minimum set too high would refuse valid lists, and one set too
// low would weaken the check on the count.
constexpr std::size_t kLeastPairBytes = 2 * kU32;

// A null position means that an earlier step failed and counts as nothing left, so no pointer is
// subtracted from null.
std::size_t Remaining(const BYTE* position, const BYTE* end) {
  return position ? static_cast<std::size_t>(end - position) : 0;
}

BYTE* WriteU32(DWORD value, BYTE* position) { return SerializeInt32(position, value); }

// Like the other readers here, returns the position behind what it read, or null on failure, so
// that calls can be chained.
const BYTE* ReadU32(const BYTE* position, const BYTE* end, DWORD& value) {
  CByteReader reader(position, Remaining(position, end));
  return reader.U32(&value) ? reader.At() : nullptr;
}

// A count of elements that each take at least `least` bytes, checked
// against what remains behind it.
const BYTE* ReadCount(const BYTE* position, const BYTE* end, std::size_t least, DWORD& count) {
  CByteReader reader(position, Remaining(position, end));
  return reader.Count(&count, least) ? reader.At() : nullptr;
}

// Has to give exactly the bytes WriteText produces, since buffers are sized from it.
std::size_t TextSize(const std::u16string& text) { return StreamTextSize(text); }

BYTE* WriteText(const std::u16string& text, BYTE* position) { return SerializeString(position, text); }

const BYTE* ReadText(const BYTE* position, const BYTE* end, std::u16string& text) {
  CByteReader reader(position, Remaining(position, end));
  return reader.Text(&text) ? reader.At() : nullptr;
}

}  // namespace

// --- TextList ---

std::size_t TextList::ByteSize(const std::vector<std::u16string>& list) {
  // Starts with the count, which is written even for an empty list.
  std::size_t size = kU32;
  for (const std::u16string& text : list) size += TextSize(text);
  return size;
}

// The caller provides the room that ByteSize reports; nothing is checked while writing.
BYTE* TextList::Write(const std::vector<std::u16string>& list, BYTE* position) {
  position = WriteU32(static_cast<DWORD>(list.size()), position);
  for (const std::u16string& text : list) position = WriteText(text, position);
  return position;
}

const BYTE* TextList::Read(const BYTE* position, const BYTE* end, std::vector<std::u16string>& list) {
  list.clear();
  DWORD count = 0;
  // Each text takes at least 4 bytes, so 40 remaining bytes can back 10 texts at most and a larger
  // count is refused before the resize.
  position = ReadCount(position, end, kU32, count);
  if (!position) return nullptr;
  list.resize(count);
  // A failure here leaves the list partly filled; the caller has to discard it.
  for (std::u16string& text : list)
    if (!(position = ReadText(position, end, text))) return nullptr;
  return position;
}

// --- NewValueList ---

std::size_t NewValueList::ByteSize(const List& list) {
  std::size_t size = kU32;
  for (const NewValue& value : list) size += TextSize(value.first) + TextSize(value.second);
  return size;
}

BYTE* NewValueList::Write(const List& list, BYTE* position) {
  position = WriteU32(static_cast<DWORD>(list.size()), position);
  // The inner call runs first, so the name half of the pair precedes the second half, and the
  // outer call continues where it ended.
  for (const NewValue& value : list) position = WriteText(value.second, WriteText(value.first, position));
  return position;
}

const BYTE* NewValueList::Read(const BYTE* position, const BYTE* end, List& list) {
  list.clear();
  DWORD count = 0;
  // A pair is two texts and takes at least 8 bytes, so 40 remaining bytes allow 5 pairs at most.
  position = ReadCount(position, end, kLeastPairBytes, count);
  if (!position) return nullptr;
  list.resize(count);
  for (NewValue& value : list) {
    if (!(position = ReadText(position, end, value.first))) return nullptr;
    if (!(position = ReadText(position, end, value.second))) return nullptr;
  }
  return position;
}

// --- IssueActions ---

void IssueActions::Reset() {
  flags = 0;
  subkey_names.clear();
  value_names.clear();
  new_values.clear();
}

std::size_t IssueActions::ByteSize() const {
  return kU32 + TextList::ByteSize(subkey_names) + TextList::ByteSize(value_names) + NewValueList::ByteSize(new_values);
}

// Flags, subkey names, value names, new values: Read takes them in this same order, and a field
// added here needs its counterpart there and in ByteSize.
BYTE* IssueActions::Write(BYTE* position) const {
  position = WriteU32(flags, position);
  position = TextList::Write(subkey_names, position);
  position = TextList::Write(value_names, position);
  return NewValueList::Write(new_values, position);
}

// Each step runs only when the one before it succeeded, and the first failure travels out as null.
// The list readers clear their lists, so no Reset is needed beforehand.
const BYTE* IssueActions::Read(const BYTE* position, const BYTE* end) {
  position = ReadU32(position, end, flags);
  if (position) position = TextList::Read(position, end, subkey_names);
  if (position) position = TextList::Read(position, end, value_names);
  if (position) position = NewValueList::Read(position, end, new_values);
  return position;
}

// --- RegistryIssueList ---

std::size_t RegistryIssueList::ByteSize(const RegistryIssueList& list) {
  // An empty list takes 4 bytes; one issue with empty texts and no actions adds 28 and makes 32.
  std::size_t size = kU32;
  for (const RegistryIssue& issue : list)
    size += kU32 + TextSize(issue.key_path) + TextSize(issue.account) + issue.actions.ByteSize();
  return size;
}

// The fields carry no tags or padding, so their order alone tells the reader what they are.
BYTE* RegistryIssueList::Write(const RegistryIssueList& list, BYTE* position) {
  position = WriteU32(static_cast<DWORD>(list.size()), position);
  for (const RegistryIssue& issue : list) {
    position = WriteU32(issue.root, position);
    position = WriteText(issue.key_path, position);
    position = WriteText(issue.account, position);
    position = issue.actions.Write(position);
  }
  return position;
}

const BYTE* RegistryIssueList::Read(const BYTE* position, const BYTE* end, RegistryIssueList& list) {
  list.clear();
  DWORD count = 0;
  // With a minimum of 28 bytes per issue, 100 remaining bytes allow 3 issues at most, which bounds
  // the resize by the size of the input.
  position = ReadCount(position, end, kLeastIssueBytes, count);
  if (!position) return nullptr;
  list.resize(count);
  for (RegistryIssue& issue : list) {
    position = ReadU32(position, end, issue.root);
    if (position) position = ReadText(position, end, issue.key_path);
    if (position) position = ReadText(position, end, issue.account);
    if (position) position = issue.actions.Read(position, end);
    // Stops at the first damaged issue, since where the next one starts is then unknown.
    if (!position) return nullptr;
  }
  return position;
}

// --- CRegCleanerAdvice ---

void CRegCleanerAdvice::Clear() {
  // Empties each list but keeps the lists themselves, whose order is part of the byte form.
  for (RegistryIssueList& list : lists) list.clear();
}

std::size_t CRegCleanerAdvice::ByteSize() const {
  std::size_t size = 0;
  for (const RegistryIssueList& list : lists) size += RegistryIssueList::ByteSize(list);
  return size;
}

// Writes the lists back to back in their fixed order, without a header. The buffer must hold
// ByteSize() bytes, and the advice must not change between the two calls.
void CRegCleanerAdvice::Write(BYTE* buffer) const {
  for (const RegistryIssueList& list : lists) buffer = RegistryIssueList::Write(list, buffer);
}

HRESULT CRegCleanerAdvice::Read(const BYTE* data, std::size_t size, CRegCleanerAdvice& advice) {
  if (!data && size != 0) return E_FAIL;
  try {
    // Parsed into a local object and moved out only after the last list succeeded, so a failure
    // leaves the caller's advice as it was.
    CRegCleanerAdvice parsed;
    // Empty input may come with a null pointer, but null means failure to the readers, so a valid
    // address stands in. The missing count of a list then fails as for any short input.
    const BYTE* position = data ? data : reinterpret_cast<const BYTE*>("");
    const BYTE* end = position + size;
    for (RegistryIssueList& list : parsed.lists)
      if (!(position = RegistryIssueList::Read(position, end, list))) return E_FAIL;
    advice = std::move(parsed);
    return S_OK;
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported like damaged input, and no exception leaves the method.
    return E_FAIL;
  } catch (const std::length_error&) {
    return E_FAIL;
  }
}

HRESULT CRegCleanerAdvice::ToBstr(BSTR* out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  const std::size_t size = ByteSize();
  // The allocation takes a 32-bit byte length, and a larger size would be cut short by the cast.
  if (size > 0xFFFFFFFFu) return E_OUTOFMEMORY;
  // Allocated by byte length with its contents not yet set; Write then has to fill all of it. The
  // caller frees the string.
  BSTR bytes = SysAllocStringByteLen(nullptr, static_cast<UINT>(size));
  if (!bytes) return E_OUTOFMEMORY;
  Write(reinterpret_cast<BYTE*>(bytes));
  *out = bytes;
  return S_OK;
}

// The length comes from the string's own prefix, not from a terminator, because the form is binary
// and may hold zeros anywhere. A null string is read as zero bytes.
HRESULT CRegCleanerAdvice::FromBstr(BSTR bytes, CRegCleanerAdvice& advice) {
  return Read(reinterpret_cast<const BYTE*>(bytes), bytes ? SysStringByteLen(bytes) : 0, advice);
}
