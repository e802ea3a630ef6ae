// Creation of a folder path, undone on failure (see FolderCreation.h).
#include "FolderCreation.h"

#include <vector>

#include "win/errors.h"
#include "win/fs.h"

namespace nq2utils {

namespace {

bool IsDirectory(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

DWORD CreateFolderPath(const std::u16string& path) {
  // Where the walk starts: just after "X:\" or after "\\server\share\".
  std::size_t start = 0;
  if (path.size() >= 4 && path[1] == u':') {
    start = 3;
  } else if (path.size() > 2 && path[0] == u'\\' && path[1] == u'\\') {
    std::size_t server_end = path.find(u'\\', 2);
    if (server_end == std::u16string::npos || server_end == 2) return ERROR_INVALID_NAME;
    std::size_t share_end = path.find(u'\\', server_end + 1);
    if (share_end == server_end + 1) return ERROR_INVALID_NAME;
    if (share_end == std::u16string::npos) return IsDirectory(path) ? ERROR_SUCCESS : ERROR_BAD_NETPATH;
    start = share_end + 1;
  } else {
    return ERROR_INVALID_NAME;
  }

  std::vector<std::u16string> created;
  DWORD result = ERROR_SUCCESS;
  std::size_t position = start;
  while (position <= path.size()) {
    std::size_t end = path.find(u'\\', position);
    if (end == std::u16string::npos) end = path.size();
    if (end > position) {
      std::u16string folder = path.substr(0, end);
      if (!IsDirectory(folder)) {
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
          created.push_back(folder);
        } else {
          result = GetLastError();
          if (result == ERROR_SUCCESS) result = ERROR_CANNOT_MAKE;
          break;
        }
      }
    }
    position = end + 1;
  }
  if (result != ERROR_SUCCESS) {
    for (auto it = created.rbegin(); it != created.rend(); ++it) RemoveDirectoryW(it->c_str());
  }
  return result;
}

}  // namespace nq2utils
