// Installation sessions and records of the custom-action interface (see
// win/msi.h): one table of handles for both kinds, properties and the log
// of each session, the "[n]" formatting of a record's template, and the
// host call that runs a library's action in a session.
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "win/errors.h"
#include "win/handles.h"
#include "win/module.h"
#include "win/msi.h"
#include "win/sharedfolder.h"
#include "win/text.h"

namespace {

// Keeps installation sessions and message records behind integer handles, and lets a library's
// exported action work on a session through them. Add puts a record or session into the one shared
// table and returns its number; the handle calls turn that number back into an object with Find,
// which also refuses the wrong kind. A message goes from a record through Format into the
// session's log by way of Append, and also to the log file if one is set. The table's lock is
// released before a session's own lock is taken, so the two are never held together.
struct CRecord {
  // Field 0 is the template; an integer field is kept as its decimal text,
  // which is all formatting and logging need of it.
  std::vector<std::u16string> fields;
};

struct CSession {
  // Guards the properties and the log. The other options are filled in by OpenInstallSession
  // before the handle exists and are not changed afterwards, so they are read without it.
  std::mutex mutex;
  win::msi::SessionOptions options;
  std::vector<std::u16string> log;
};

using CEntry = std::variant<std::shared_ptr<CRecord>, std::shared_ptr<CSession>>;

// Records and sessions draw from one number sequence, so a number stands for one object whatever
// its kind, and MsiCloseHandle needs no separate path for each.
struct CHandleTable {
  std::mutex mutex;
  std::map<MSIHANDLE, CEntry> entries;
  MSIHANDLE next = 1;
};

CHandleTable& Table() {
  static CHandleTable* table = new CHandleTable;  // outlives every static destructor's call
  return *table;
}

MSIHANDLE Add(CEntry entry) {
  CHandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  MSIHANDLE handle = table.next++;
  // Zero stands for "no handle": MsiCreateRecord returns it on failure and MsiCloseHandle accepts
  // it, so the counter skips it when it wraps.
  if (table.next == 0) table.next = 1;
  table.entries.emplace(handle, std::move(entry));
  return handle;
}

template <typename T>
std::shared_ptr<T> Find(MSIHANDLE handle) {
  CHandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.entries.find(handle);
  if (it == table.entries.end()) return nullptr;
  // A handle of the other kind gives null just as an unknown one does. The returned shared_ptr
  // keeps the object alive after the lock is gone, even if another thread closes the handle
  // meanwhile.
  auto* found = std::get_if<std::shared_ptr<T>>(&it->second);
  return found ? *found : nullptr;
}

// Copies a value out the installer's way: `size` in characters without the
// terminator; what does not fit is ERROR_MORE_DATA with the length needed,
// the buffer holding as much as fits.
UINT CopyOut(const std::u16string& text, LPWSTR buffer, DWORD* size) {
  if (!size) return buffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  const DWORD room = *size;
  *size = static_cast<DWORD>(text.size());
  if (!buffer) return ERROR_SUCCESS;
  // Equality counts as too small because the terminator needs a place as well: 19 characters with
  // room for 19 copy 18 and a terminator, and report 19.
  if (text.size() >= room) {
    if (room > 0) {
      text.copy(buffer, room - 1);
      buffer[room - 1] = 0;
    }
    return ERROR_MORE_DATA;
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return ERROR_SUCCESS;
}

// "[n]" becomes field n (empty beyond the record); any other bracket stays.
std::u16string Format(const CRecord& record) {
  const std::u16string& pattern = record.fields.empty() ? std::u16string() : record.fields[0];
  std::u16string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == u'[') {
      std::size_t j = i + 1;
      std::size_t number = 0;
      // At most five digits are read, enough for the highest field number, 65535. With six digits
      // the next character is not the closing bracket, so the text stays as it stands.
      while (j < pattern.size() && pattern[j] >= u'0' && pattern[j] <= u'9' && j - i <= 5)
        number = number * 10 + (pattern[j++] - u'0');
      if (j > i + 1 && j < pattern.size() && pattern[j] == u']') {
        if (number < record.fields.size()) out += record.fields[number];
        // The loop's own increment then steps past the closing bracket. Inserted text is not
        // scanned again, so a field holding "[1]" appears literally.
        i = j;
        continue;
      }
    }
    out.push_back(pattern[i]);
  }
  return out;
}

// The file is written under the session's lock, so its lines follow the order of the log in
// memory. A failed write is ignored and the line stays in memory. The mutex is not recursive:
// callers must not hold it.
void Append(CSession& session, const std::u16string& line) {
  std::lock_guard lock(session.mutex);
  session.log.push_back(line);
  if (!session.options.log_file.empty()) win::msi::AppendInstallLog(session.options.log_file, win::ToUtf8(line));
}

}  // namespace

namespace win::msi {

bool AppendInstallLog(const std::filesystem::path& log_file, std::string_view line) {
  const int fd = win::OpenSharedFile(log_file, O_RDWR | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return false;
  std::string text(line);
  text += '\n';
  // Line and newline go out in one write on a descriptor opened for appending, so that lines of
  // several writers do not get split at the newline. A short write counts as failure.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

}  // namespace win::msi

extern "C" {

UINT MsiGetPropertyW(MSIHANDLE install, LPCWSTR name, LPWSTR value, DWORD* size) {
  auto session = Find<CSession>(install);
  if (!session) return ERROR_INVALID_HANDLE;
  if (!name) return ERROR_INVALID_PARAMETER;
  // A property that is not set reads as an empty value with ERROR_SUCCESS. The value is copied
  // under the lock and handed out after it.
  std::u16string text;
  {
    std::lock_guard lock(session->mutex);
    auto it = session->options.properties.find(name);
    if (it != session->options.properties.end()) text = it->second;
  }
  return CopyOut(text, value, size);
}

UINT MsiSetPropertyW(MSIHANDLE install, LPCWSTR name, LPCWSTR value) {
  auto session = Find<CSession>(install);
  if (!session) return ERROR_INVALID_HANDLE;
  if (!name || !*name) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(session->mutex);
  // Setting null or an empty value removes the property, which MsiGetPropertyW cannot tell from an
  // empty one.
  if (!value || !*value)
    session->options.properties.erase(name);
  else
    session->options.properties[name] = value;
  return ERROR_SUCCESS;
}

MSIHANDLE MsiCreateRecord(UINT count) {
  // The installer's own limit on a record's fields.
  if (count > 65535) return 0;
  auto record = std::make_shared<CRecord>();
  // One more than asked for, because field 0 holds the template: a count of 2 gives fields 0 to 2,
  // and MsiRecordGetFieldCount takes the one off again.
  record->fields.resize(count + 1);
  return Add(record);
}

UINT MsiRecordSetStringW(MSIHANDLE handle, UINT field, LPCWSTR value) {
  auto record = Find<CRecord>(handle);
  if (!record) return ERROR_INVALID_HANDLE;
  if (field >= record->fields.size()) return ERROR_INVALID_PARAMETER;
  record->fields[field] = value ? value : u"";
  return ERROR_SUCCESS;
}

UINT MsiRecordSetInteger(MSIHANDLE handle, UINT field, int value) {
  auto record = Find<CRecord>(handle);
  if (!record) return ERROR_INVALID_HANDLE;
  if (field >= record->fields.size()) return ERROR_INVALID_PARAMETER;
  record->fields[field] = win::FromUtf8(std::to_string(value));
  return ERROR_SUCCESS;
}

UINT MsiRecordGetFieldCount(MSIHANDLE handle) {
  auto record = Find<CRecord>(handle);
  return record ? static_cast<UINT>(record->fields.size() - 1) : static_cast<UINT>(-1);
}

UINT MsiFormatRecordW(MSIHANDLE install, MSIHANDLE handle, LPWSTR result, DWORD* size) {
  // The session is optional and only checked; formatting uses nothing but the record.
  if (install != 0 && !Find<CSession>(install)) return ERROR_INVALID_HANDLE;
  auto record = Find<CRecord>(handle);
  if (!record) return ERROR_INVALID_HANDLE;
  return CopyOut(Format(*record), result, size);
}

int MsiProcessMessage(MSIHANDLE install, INSTALLMESSAGE type, MSIHANDLE handle) {
  auto session = Find<CSession>(install);
  auto record = Find<CRecord>(handle);
  if (!session || !record) return -1;
  const std::u16string text = Format(*record);
  const INSTALLMESSAGE kind = type & INSTALLMESSAGE_TYPEMASK;
  if (kind == INSTALLMESSAGE_USER) {
    // Logged before the dialog opens, so the line is there while the user is still deciding, and a
    // silent session keeps it too. Append has released the lock by the time MessageBoxW blocks.
    Append(*session, u"User message: " + text);
    if (!session->options.show_dialogs) return 0;
    return MessageBoxW(nullptr, text.c_str(), u"Windows Installer", type & ~INSTALLMESSAGE_TYPEMASK);
  }
  if (kind == INSTALLMESSAGE_INFO || kind == INSTALLMESSAGE_WARNING || kind == INSTALLMESSAGE_ERROR ||
      kind == INSTALLMESSAGE_ACTIONSTART || kind == INSTALLMESSAGE_FATALEXIT) {
    Append(*session, text);
    return IDOK;
  }
  return 0;
}

UINT MsiCloseHandle(MSIHANDLE handle) {
  if (handle == 0) return ERROR_SUCCESS;
  CHandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  return table.entries.erase(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // extern "C"

namespace win::msi {

MSIHANDLE OpenInstallSession(const SessionOptions& options) {
  auto session = std::make_shared<CSession>();
  session->options = options;
  return Add(session);
}

std::vector<std::u16string> SessionLog(MSIHANDLE install) {
  auto session = Find<CSession>(install);
  if (!session) return {};
  std::lock_guard lock(session->mutex);
  return session->log;
}

std::map<std::u16string, std::u16string> SessionProperties(MSIHANDLE install) {
  auto session = Find<CSession>(install);
  if (!session) return {};
  std::lock_guard lock(session->mutex);
  return session->options.properties;
}

void LogLine(MSIHANDLE install, const std::u16string& line) {
  if (auto session = Find<CSession>(install)) Append(*session, line);
}

DWORD RunCustomAction(MSIHANDLE install, const std::u16string& library, const std::string& entry, UINT* result) {
  // No lock is held while the action runs, so it can call back into the session. The return value
  // tells whether the action could be run at all; the action's own outcome goes to `result`, which
  // stays untouched if it never ran.
  if (!Find<CSession>(install) || !result) return ERROR_INVALID_PARAMETER;
  HMODULE module = LoadLibraryW(library.c_str());
  if (!module) return GetLastError();
  auto action = reinterpret_cast<CustomActionEntry>(reinterpret_cast<void*>(GetProcAddress(module, entry.c_str())));
  if (!action) {
    // Taken before FreeLibrary, which may change the last error. The fallback keeps a missing
    // entry from being returned as 0, which would read as success.
    DWORD error = GetLastError();
    FreeLibrary(module);
    return error ? error : ERROR_PROC_NOT_FOUND;
  }
  *result = action(install);
  FreeLibrary(module);
  return ERROR_SUCCESS;
}

}  // namespace win::msi
