// Creation of a folder path, undone on failure (see FolderCreation.h).
#include "utils/FolderCreation.h"

#include <vector>

#include "win/errors.h"
#include "win/fs.h"

namespace nq2utils {

namespace {

bool IsDirectory(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::vector<std::u16string> SplitParts(const std::u16string& path) {
  std::vector<std::u16string> parts;
  std::size_t position = 0;
  while (position <= path.size()) {
    std::size_t end = path.find(u'\\', position);
    if (end == std::u16string::npos) end = path.size();
    if (end > position) parts.push_back(path.substr(position, end - position));
    position = end + 1;
  }
  return parts;
}

// The root the walk starts from and the index of the first part below it;
// false when the path has no root (relative, or a network path without a
// share).
bool RootOf(const std::u16string& path, const std::vector<std::u16string>& parts, std::u16string* root,
            std::size_t* first) {
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
    if (parts.size() < 2) return false;
    *root = u"\\\\" + parts[0] + u"\\" + parts[1] + u"\\";
    *first = 2;
    return true;
  }
  if (path.size() >= 4 && path[1] == u':') {
    *root = parts[0] + u"\\";
    *first = 1;
    return true;
  }
  return false;
}

void RemoveCreated(const std::vector<std::u16string>& created) {
  for (auto it = created.rbegin(); it != created.rend(); ++it)
    if (!RemoveDirectoryW(it->c_str())) break;
}

}  // namespace

DWORD CreateFolderPath(const std::u16string& path) {
  if (IsDirectory(path)) return ERROR_SUCCESS;
  const std::vector<std::u16string> parts = SplitParts(path);
  std::u16string current;
  std::size_t first = 0;
  if (!RootOf(path, parts, &current, &first) || !IsDirectory(current)) return ERROR_BAD_PATHNAME;

  std::vector<std::u16string> created;
  for (std::size_t i = first; i < parts.size(); ++i) {
    std::u16string next = current;
    if (next.empty() || next.back() != u'\\') next += u'\\';
    next += parts[i];
    if (!IsDirectory(next)) {
      if (!CreateDirectoryW(next.c_str(), nullptr)) {
        DWORD error = GetLastError();
        RemoveCreated(created);
        return error != ERROR_SUCCESS ? error : ERROR_CANNOT_MAKE;
      }
      created.push_back(next);
    }
    current = next;
  }
  return ERROR_SUCCESS;
}

}  // namespace nq2utils
