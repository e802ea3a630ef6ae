// Backup and restore through the registry editor (see RegistryEditor.h).
#include "cleaner/RegistryEditor.h"

#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/ioctl.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

namespace {

std::u16string Quoted(const std::u16string& text) { return u"\"" + text + u"\""; }

// The root of the volume that holds a drive path ("C:\").
std::u16string VolumeRootOf(const std::u16string& path) {
  // "C:\data\a.reg" gives "C:\"; a path without a drive letter, such as a network one, gives an
  // empty text, which CompressFile takes as nothing to compress.
  return path.size() >= 2 && path[1] == u':' ? path.substr(0, 2) + u"\\" : std::u16string();
}

}  // namespace

std::u16string RegistryEditorPath() {
  WCHAR folder[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  // When the buffer is too small the call returns the size it needs, so such a length must not be
  // used to read the folder.
  if (length == 0 || length >= MAX_PATH) return std::u16string();
  return std::u16string(folder, length) + u"\\regedit.exe";
}

DWORD RunAndWait(const std::u16string& arguments) {
  const std::u16string program = RegistryEditorPath();
  if (program.empty()) return ERROR_FILE_NOT_FOUND;
  // Not const, since CreateProcessW may write into the command line buffer it is given. The quoted
  // program path comes first because the started program expects its own name as the first
  // argument.
  std::u16string command_line = Quoted(program) + u" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr, nullptr, &startup, &process))
    return GetLastError();
  // The holders close both handles on every return below, including the one for a failed exit code
  // query.
  win::UniqueHandle process_handle(process.hProcess), thread_handle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process.hProcess, &exit_code)) return GetLastError();
  // An exit code and a Win32 error share this one result and cannot be told apart, so the export
  // and import only compare it with 0.
  return exit_code;
}

LONG CompressFile(const std::u16string& path) {
  DWORD flags = 0;
  const std::u16string root = VolumeRootOf(path);
  if (root.empty() || !GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
      !(flags & FS_FILE_COMPRESSION))
    return 0;
  // Share mode 0 asks for the file alone, so the open fails while another handle to it is in use.
  // It also fails when the editor reported success but left no file, and ExportRegistry then
  // returns that error.
  win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return static_cast<LONG>(GetLastError());
  USHORT state = 0;
  DWORD returned = 0;
  if (!DeviceIoControl(file.Get(), FSCTL_GET_COMPRESSION, nullptr, 0, &state, sizeof state, &returned, nullptr))
    return HRESULT_FROM_WIN32(GetLastError());
  if (returned == 0) return E_FAIL;
  // A file that already has a compression format, for instance inherited from its folder, is left
  // as it is.
  if (state == COMPRESSION_FORMAT_NONE) {
    USHORT format = COMPRESSION_FORMAT_DEFAULT;
    if (!DeviceIoControl(file.Get(), FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr))
      return static_cast<LONG>(GetLastError());
  }
  return 0;
}

LONG ExportRegistry(const std::u16string& file_path, const std::u16string& registry_path) {
  std::u16string arguments = u"/e " + Quoted(file_path);
  if (!registry_path.empty()) arguments += u" " + Quoted(registry_path);
  // Any editor failure becomes E_FAIL before compression is tried, so a file left by a failed
  // export is not touched.
  if (RunAndWait(arguments) != 0) return E_FAIL;
  return CompressFile(file_path);
}

LONG ImportRegistry(const std::u16string& file_path) {
  // The silent switch matters because RunAndWait waits without a time limit: a confirmation prompt
  // would hold the calling thread until someone answered it.
  return RunAndWait(u"/s " + Quoted(file_path)) != 0 ? E_FAIL : 0;
}
