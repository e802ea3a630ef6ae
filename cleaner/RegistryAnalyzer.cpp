// The analysis pass.
#include "cleaner/RegistryAnalyzer.h"

#include "cleaner/FileReference.h"
#include "cleaner/rules/CategoryScanners.h"
#include "win/fs.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

namespace {

constexpr DWORD kDriveStringChars = 260;

// A null event counts as never signalled. The zero timeout makes this a poll, and as the event is
// manual-reset a successful wait leaves it set, so every later check sees the same stop.
bool Signalled(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// One "\" between the parts unless the first ends with one; an empty part
// gives the other unchanged.
std::u16string JoinPath(const std::u16string& first, const std::u16string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  if (first.back() == u'\\') return first + second;
  return first + u'\\' + second;
}

// Without this test the recursive walk would enter "." and search the same folder again without
// end, or climb back through "..".
bool IsDotEntry(const char16_t* name) {
  return (name[0] == u'.' && name[1] == 0) || (name[0] == u'.' && name[1] == u'.' && name[2] == 0);
}

}  // namespace

DWORD GetLogicalDriveList(bool fixed_only, std::vector<std::u16string>& roots) {
  roots.clear();
  std::vector<WCHAR> buffer(kDriveStringChars, 0);
  const DWORD length = GetLogicalDriveStringsW(kDriveStringChars, buffer.data());
  // A result of the buffer's size or more is the size needed, not a length written, so the buffer
  // holds no usable list; the caller then gets an empty one.
  if (length == 0 || length >= kDriveStringChars) return 0;
  // The roots lie one after another, each ended by a null, with an empty string closing the list:
  // "C:\" takes three characters, so the next root starts four further on.
  for (const WCHAR* root = buffer.data(); *root; root += std::char_traits<char16_t>::length(root) + 1)
    if (!fixed_only || GetDriveTypeW(root) == DRIVE_FIXED) roots.emplace_back(root);
  return 0;
}

bool CFileNameWalker::CollectFileNames(const std::u16string& folder) {
  WIN32_FIND_DATAW entry{};
  win::UniqueFindHandle search(FindFirstFileW(JoinPath(folder, u"*.*").c_str(), &entry));
  // A folder that cannot be searched counts as walked, because false is kept for a stop and would
  // end the walk of the whole drive.
  if (!search) return true;
  do {
    if (Signalled(m_stop_event)) return false;
    // In a do loop, continue goes to the FindNextFileW condition, so a skipped entry still
    // advances the search. Leaving out reparse points keeps the walk from following a junction
    // into a loop or onto another volume.
    if (IsDotEntry(entry.cFileName) || (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (m_recursive && !CollectFileNames(JoinPath(folder, entry.cFileName))) return false;
    } else {
      m_names.emplace(entry.cFileName);
    }
  } while (FindNextFileW(search.Get(), &entry));
  return true;
}

CRegistryAnalyzer::CRegistryAnalyzer(INotifier* notifier, HANDLE stop_event)
    : m_notifier(notifier), m_stop_event(stop_event) {}

bool CRegistryAnalyzer::Stopped() const { return Signalled(m_stop_event); }

void CRegistryAnalyzer::Report(std::int32_t code, const std::u16string& text) {
  if (m_notifier) m_notifier->Notify(code, 0, text);
}

bool CRegistryAnalyzer::BuildFileNameIndex() {
  std::vector<std::u16string> roots;
  GetLogicalDriveList(true, roots);
  for (const std::u16string& root : roots) {
    if (Stopped()) return false;
    Report(kDriveWalkStarted, root);
    CFileNameWalker walker(true, m_stop_event);
    // The result can be dropped: the event stays set, so the checks in the merge, before the next
    // drive or before each category see the stop again.
    walker.CollectFileNames(root);
    Report(kDriveWalkFinished, root);
    // One name at a time, so that a stop is seen within the merge too.
    for (FileNameSet::node_type node; !walker.Names().empty();) {
      // The node itself moves from the walker's set into the index, so the name's text is not
      // copied, and the shrinking set ends the loop.
      node = walker.Names().extract(walker.Names().begin());
      m_file_names.insert(std::move(node));
      if (Stopped()) return false;
    }
  }
  return true;
}

std::int32_t CRegistryAnalyzer::Analyze(DWORD options, CRegCleanerAdvice& advice) {
  advice.Clear();
  m_file_names.clear();
  if (!BuildFileNameIndex()) return 0;

  const CFileReferencePass pass;
  const auto& table = CategoryTable();
  for (std::size_t i = 0; i < kCategoryCount; ++i) {
    // A stop skips each remaining category through the same path as an unselected one, so neither
    // of its progress codes is sent.
    if (!(options & (1u << i)) || Stopped()) continue;
    // Started and finished codes interleave: category 3 has offset 6 and reports 1008, then 1009.
    const auto offset = static_cast<std::int32_t>(2 * i);
    Report(kCategoryStarted + offset, u"");
    const CategoryEntry& entry = table[i];
    if (entry.scan)
      for (const KeySet& keys : entry.key_sets) entry.scan(m_notifier, m_file_names, keys, advice.lists[i]);
    Report(kCategoryFinished + offset, u"");
  }
  return 0;
}
