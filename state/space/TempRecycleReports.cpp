// The cleaner's check of an advice handed back (see TempRecycleReports.h).
#include "state/space/TempRecycleReports.h"

#include <algorithm>

#include "win/strings.h"

namespace {

// The bound is inclusive: a path of exactly 32767 units passes, one of 32768 does not.
bool PathFits(const std::u16string& path) { return path.size() <= kLongestAdvicePath; }

// A drive that lists no files is judged by its name and bin root alone, as all_of holds for an
// empty list.
bool PathsFit(const TempDriveAdvice& drive) {
  return PathFits(drive.drive) && PathFits(drive.recycleBinRoot) &&
         std::all_of(drive.files.begin(), drive.files.end(),
                     [](const TempFileEntry& file) { return PathFits(file.path); });
}

}  // namespace

HRESULT ParseTempRecycleAdvice(const BYTE* data, std::size_t size, std::list<TempDriveAdvice>& drives) {
  if (!data || size == 0) return E_INVALIDARG;
  // One byte over is the padding of a BSTR counted in characters.
  std::list<TempDriveAdvice> read;
  if (FAILED(ReadTempDriveAdvice(data, size, read, 1))) return E_INVALIDARG;
  if (!std::all_of(read.begin(), read.end(), PathsFit)) return E_INVALIDARG;
  // Moved only after both checks, so a refused advice leaves the caller's list as it was.
  drives = std::move(read);
  return S_OK;
}

bool AdviceWithinStored(const std::list<TempDriveAdvice>& advice, const std::list<TempDriveAdvice>& stored) {
  for (const auto& record : advice) {
    // A drive without work is skipped before the lookup, so it may even be one the stored advice
    // lacks.
    if (!record.recycleBinFound && record.files.empty()) continue;
    const auto offered = std::find_if(stored.begin(), stored.end(), [&](const TempDriveAdvice& drive) {
      return _wcsicmp(drive.drive.c_str(), record.drive.c_str()) == 0;
    });
    if (offered == stored.end()) return false;
    if (record.recycleBinFound && !offered->recycleBinFound) return false;
    for (const auto& file : record.files) {
      // Paths are compared as text without case, so another spelling of the same file, such as its
      // short name, counts as not listed.
      const bool listed = std::any_of(offered->files.begin(), offered->files.end(), [&](const TempFileEntry& found) {
        return _wcsicmp(found.path.c_str(), file.path.c_str()) == 0;
      });
      if (!listed) return false;
    }
  }
  return true;
}
