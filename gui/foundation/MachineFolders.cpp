/*
 * Asks the shell for a known folder as a machine path, maps that to the host and answers it only
 * if a directory stands there; a failed step gives an empty string.
 */
#include "gui/foundation/MachineFolders.h"

#include <filesystem>
#include <system_error>

#include "win/fs.h"
#include "win/shell.h"

QString MachineFolderOnHost(int csidl) {
  char16_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, 0, folder))) return {};
  std::filesystem::path host;
  if (win::fs::HostPathOf(folder, &host) != ERROR_SUCCESS) return {};
  std::error_code error;
  if (!std::filesystem::is_directory(host, error)) return {};
  return QString::fromStdString(host.string());
}

QString MachineDocumentsFolder() { return MachineFolderOnHost(CSIDL_PERSONAL); }
