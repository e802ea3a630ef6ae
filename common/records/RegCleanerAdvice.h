// What the registry cleaner found or fixed: nine lists of issues, one per
// category, and their byte form. The same record is the advice of an
// analysis, the results of a clean and the selection a client hands back
// to be fixed; across COM it travels as a byte-length BSTR in the byte form
// below, which the main program reads and writes, so every byte is fixed.
//
// Byte form: u32 little-endian integers, no header, alignment or padding;
// texts are a u32 count of UTF-16 units followed by the units, without a
// terminator.
//   advice     list 0 … list 8, back to back (nine empty lists: 36 zero bytes)
//   list       u32 n, n issues
//   issue      u32 root, text key path, text account, u32 action flags,
//              text list subkey names, text list value names, pair list
//   text list  u32 m, m texts
//   pair list  u32 k, k times (text value name, text new value)
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "win/oleauto.h"
#include "win/types.h"

// Action flags of an issue. Exactly 1 deletes the whole key; any other
// non-zero value is a combination of the three bits, applied in the order
// subkeys, values, new values; 0 is nothing to do.
enum EIssueAction : DWORD {
  kDeleteKey = 0x1,
  kDeleteSubkeys = 0x2,
  kDeleteValues = 0x4,
  kReplaceValues = 0x8,
};

// The listed new values (value name, text); each is written as REG_SZ.
using NewValue = std::pair<std::u16string, std::u16string>;

namespace NewValueList {
using List = std::vector<NewValue>;
std::size_t ByteSize(const List& list);
BYTE* Write(const List& list, BYTE* position);
// The position behind the list, or null when the form runs past `end`.
const BYTE* Read(const BYTE* position, const BYTE* end, List& list);
}  // namespace NewValueList

// Text lists (subkey and value names) in the byte form; the rollback file
// uses the same layout.
namespace TextList {
std::size_t ByteSize(const std::vector<std::u16string>& list);
BYTE* Write(const std::vector<std::u16string>& list, BYTE* position);
const BYTE* Read(const BYTE* position, const BYTE* end, std::vector<std::u16string>& list);
}  // namespace TextList

// The action half of an issue. A scanner starts one per judged key with
// flags 0 and empty lists, fills it and emits it (ScanUtilities.h).
struct IssueActions {
  DWORD flags = 0;
  std::vector<std::u16string> subkey_names;
  std::vector<std::u16string> value_names;
  NewValueList::List new_values;

  // Flags 0 and empty lists, before a key is judged again.
  void Reset();
  std::size_t ByteSize() const;
  // Flags, the two text lists and the pair list.
  BYTE* Write(BYTE* position) const;
  const BYTE* Read(const BYTE* position, const BYTE* end);
  bool operator==(const IssueActions&) const = default;
};

// One finding: a key below a root (the root codes of RegistryAccess.h)
// and what to do with it. For root 4 the key path begins with the user's
// SID and the account names that user ("DOMAIN\name", empty when it could
// not be resolved); the account is empty for every other root.
struct RegistryIssue {
  DWORD root = 0;
  std::u16string key_path;
  std::u16string account;
  IssueActions actions;

  bool operator==(const RegistryIssue&) const = default;
};

// The issues of one category, in the order they were appended; that order
// holds through every copy, the byte form and the parse.
class RegistryIssueList : public std::vector<RegistryIssue> {
 public:
  using std::vector<RegistryIssue>::vector;

  static std::size_t ByteSize(const RegistryIssueList& list);
  static BYTE* Write(const RegistryIssueList& list, BYTE* position);
  // Empties the list and reads one from the form; the position behind it,
  // or null when a count or a length runs past `end` or cannot be held.
  static const BYTE* Read(const BYTE* position, const BYTE* end, RegistryIssueList& list);
};

// The categories, in list order; list i belongs to option bit 1 << i.
enum ERegCleanerCategoryIndex : std::size_t {
  kComActiveX = 0,
  kStartup = 1,
  kSharedDlls = 2,
  kFonts = 3,
  kApplicationInfo = 4,
  kFileExtensions = 5,
  kSharedFolders = 6,
  kHelpFiles = 7,
  kMruList = 8,
  kCategoryCount = 9,
};

struct CRegCleanerAdvice {
  std::array<RegistryIssueList, kCategoryCount> lists;

  void Clear();
  // The size of the byte form: always even, at least 36.
  std::size_t ByteSize() const;
  // Writes the byte form into a buffer of ByteSize() bytes.
  void Write(BYTE* buffer) const;
  // Parses a byte form. S_OK fills `advice` (bytes after list 8 are
  // ignored); E_FAIL for a damaged or truncated form, or one that cannot
  // be held in memory, and `advice` is left as it was.
  static HRESULT Read(const BYTE* data, std::size_t size, CRegCleanerAdvice& advice);

  // The byte form as a byte-length BSTR (E_OUTOFMEMORY when it cannot be
  // had), and its parse (a null BSTR is empty: E_FAIL).
  HRESULT ToBstr(BSTR* out) const;
  static HRESULT FromBstr(BSTR bytes, CRegCleanerAdvice& advice);

  bool operator==(const CRegCleanerAdvice&) const = default;
};
