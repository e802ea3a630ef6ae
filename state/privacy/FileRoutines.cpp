// Small file, path and text routines (see FileRoutines.h).
#include "state/privacy/FileRoutines.h"

#include <vector>

#include "common/toolframe/StateToolNotifications.h"
#include "common/toolframe/ToolServices.h"
#include "common/toolframe/ToolTranslation.h"
#include "state/base/RecycleCounters.h"
#include "state/base/SkippedFiles.h"
#include "win/fs.h"
#include "win/strings.h"

namespace {

// Opens and reads files on behalf of the privacy tools and holds their small text helpers.
// CUserFile::Open checks the directory entry before it opens the file, and ReadIniString reads
// through it, so settings files pass the same checks. This predicate separates everyday open
// errors from those that make Open look at the entry again and perhaps log it.
bool IsMissingOrRefused(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED ||
         error == ERROR_SHARING_VIOLATION;
}

void ReportSkippedFile(const std::u16string& path) {
  LogCleanerEvent(kLogError, kSkippedFileEventId,
                  FormatMessageArgs(CToolTranslatable().Translate(kSkippedFileText), path));
}

}  // namespace

HRESULT CUserFile::Open(const std::u16string& path, DWORD share) {
  // Dropped first, so that a failed reopening never leaves the previous file's handle behind. The
  // name is not reset: rely on Name() only after S_OK.
  m_file.Reset();
  const auto [folder_path, name] = SplitPathAtLast(path, u'\\');
  if (folder_path.empty() || name.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (const DWORD error = m_folder.Open(folder_path)) return HRESULT_FROM_WIN32(error);
  win::fs::FolderEntry entry;
  if (const DWORD error = m_folder.Find(name, &entry)) return HRESULT_FROM_WIN32(error);
  // Tested before the folder case, so a link that also carries the directory attribute reports
  // ERROR_CANT_ACCESS_FILE.
  if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) return HRESULT_FROM_WIN32(ERROR_CANT_ACCESS_FILE);
  if (entry.IsFolder()) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  m_name = entry.name;
  m_file.Reset(m_folder.OpenFileToRead(m_name, share));
  if (m_file) return S_OK;
  // Taken at once, because the second Find and the logging may change the last error.
  const DWORD error = GetLastError();
  // The open refuses anything but a plain file; what it refused is named
  // in the log unless it was a link made meanwhile.
  if (!IsMissingOrRefused(error) && m_folder.Find(m_name, &entry) == ERROR_SUCCESS &&
      !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !entry.IsFolder())
    ReportSkippedFile(m_folder.PathOf(entry));
  return HRESULT_FROM_WIN32(error);
}

std::u16string ReadIniString(const std::u16string& file, const std::u16string& section, const std::u16string& key,
                             const std::u16string& default_value) {
  std::vector<WCHAR> buffer(4096, 0);
  CUserFile opened;
  if (FAILED(opened.Open(file, FILE_SHARE_READ | FILE_SHARE_WRITE))) return default_value;
  const DWORD length =
      win::fs::GetProfileStringFromFile(opened.Handle(), section.c_str(), key.c_str(), default_value.c_str(),
                                        buffer.data(), static_cast<DWORD>(buffer.size()));
  // Built from the returned length, so the unused rest of the buffer does not enter the text.
  return std::u16string(buffer.data(), length);
}

std::u16string IntToWString(long long value) {
  const std::string text = std::to_string(value);
  // Digits and the minus sign are ASCII, so each char widens directly to one UTF-16 unit.
  return std::u16string(text.begin(), text.end());
}

std::u16string WithTrailingBackslash(std::u16string text, bool keep_empty) {
  if (text.empty() && keep_empty) return text;
  if (text.empty() || text.back() != u'\\') text += u'\\';
  return text;
}

bool HasExtension(const std::u16string& name, std::u16string_view extension) {
  // The size test keeps the pointer from starting before the name: "a.TXT" matches ".txt", "txt"
  // is too short. The view is copied because _wcsicmp needs a terminated string.
  return name.size() >= extension.size() &&
         _wcsicmp(name.c_str() + name.size() - extension.size(), std::u16string(extension).c_str()) == 0;
}

HRESULT SumPathSizes(ULONGLONG& files, ULONGLONG& bytes, const std::vector<std::u16string>& roots) {
  files = 0;
  bytes = 0;
  for (const std::u16string& root : roots) {
    const RecycleCount count = CountRecycleBin(root);
    // The totals then still hold the roots before the failing one, so they are meaningful only
    // with S_OK. An empty list of roots gives 0 and S_OK.
    if (FAILED(count.result)) return count.result;
    files += count.files;
    bytes += count.bytes;
  }
  return S_OK;
}
