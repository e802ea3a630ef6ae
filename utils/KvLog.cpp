// The log object (see KvLog.h).
#include "utils/KvLog.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <thread>

#include "common/access/CallerAccess.h"
#include "common/bytes/ByteReader.h"
#include "common/bytes/ByteWriter.h"
#include "common/localdb/LocalDatabase.h"
#include "common/localdb/SharedRows.h"
#include "common/registry/ProtectedKey.h"
#include "kvdb/KvDb.h"
#include "utils/BstrText.h"
#include "utils/DateTimeText.h"
#include "utils/FolderCreation.h"
#include "win/com.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/eventlog.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/sysinfo.h"
#include "win/text.h"
#include "win/time.h"
#include "win/uniquehandle.h"

namespace nq2utils {

namespace {

HRESULT LastErrorResult() {
  DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// Serialises the appends of every writer of one log file, across
// processes: each writer moves to the end and writes its lines while it
// holds the file's mutex, so no writer's lines land on another's.
class CLogFileMutex {
 public:
  explicit CLogFileMutex(const std::u16string& path) {
    // One name for every spelling of the path: lower case by the system's
    // case table, separators as ':'.
    std::u16string name = u"Calvorix.LogFile:", folded = path;
    CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
    for (char16_t unit : folded) name.push_back(unit == u'\\' || unit == u'/' ? u':' : unit);
    m_mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (m_mutex) {
      DWORD wait = WaitForSingleObject(m_mutex, 30000);
      m_owned = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
  }
  ~CLogFileMutex() {
    if (m_owned) ReleaseMutex(m_mutex);
    if (m_mutex) CloseHandle(m_mutex);
  }

 private:
  HANDLE m_mutex = nullptr;
  bool m_owned = false;
};

std::u16string Hex(LONG value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(static_cast<DWORD>(value)));
  return win::FromUtf8(text);
}

bool WriteUnits(HANDLE file, const std::u16string& text) {
  std::vector<BYTE> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<BYTE>(unit));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return false;
  if (written != bytes.size()) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

// The message's lines: cut at every CR and LF, empty pieces dropped.
std::vector<std::u16string> MessageLines(const std::u16string& message) {
  std::vector<std::u16string> lines;
  std::u16string piece;
  for (char16_t unit : message) {
    if (unit == u'\r' || unit == u'\n') {
      if (!piece.empty()) lines.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.push_back(unit);
    }
  }
  if (!piece.empty()) lines.push_back(std::move(piece));
  return lines;
}

// The connection is destroyed however the work ends.
class CConnectionGuard {
 public:
  explicit CConnectionGuard(kvdb::IDbConnection* connection) : m_connection(connection) {}
  ~CConnectionGuard() {
    if (m_connection) m_connection->Destroy();
  }

 private:
  kvdb::IDbConnection* m_connection;
};

// The connection string's password is kept in the product key's protected
// subkey (only the system and the administrators open it); LogSettings
// holds the string without it, so that every account reads the rest.
constexpr char16_t kProtectedConnectionValue[] = u"LogDbConnectionString";

// A field whose name says it holds a password: "Pwd", "Password", "Pass",
// "Passwd", "Jet OLEDB:Database Password" and the like, in any letter case.
bool IsSecretField(std::u16string_view name) {
  std::u16string text;
  for (char16_t unit : name) text += (unit >= u'A' && unit <= u'Z') ? char16_t(unit - u'A' + u'a') : unit;
  return text.find(u"pwd") != std::u16string::npos || text.find(u"pass") != std::u16string::npos;
}

// A value that carries a login before an "@", whatever its field is named:
// "user/password@service" (a data source of Oracle's form) or
// "user:password@host".
bool HoldsLogin(std::u16string_view value) {
  const std::size_t at = value.rfind(u'@');
  return at != std::u16string_view::npos && value.substr(0, at).find_first_of(u"/:") != std::u16string_view::npos;
}

// Where the field that starts at `at` ends (its ";" or the end): a value in
// braces, double or single quotes runs to its closing mark, a doubled mark
// standing for itself, and one never closed to the end of the text.
std::size_t FieldEnd(const std::u16string& text, std::size_t at) {
  const std::size_t equals = text.find_first_of(u"=;", at);
  if (equals == std::u16string::npos || text[equals] == u';')
    return equals == std::u16string::npos ? text.size() : equals;
  std::size_t value = equals + 1;
  while (value < text.size() && (text[value] == u' ' || text[value] == u'\t')) ++value;
  if (value < text.size() && (text[value] == u'{' || text[value] == u'"' || text[value] == u'\'')) {
    const char16_t close = text[value] == u'{' ? u'}' : text[value];
    std::size_t closed = text.size();
    for (std::size_t i = value + 1; i < text.size(); ++i) {
      if (text[i] != close) continue;
      if (i + 1 < text.size() && text[i + 1] == close) {
        ++i;
        continue;
      }
      closed = i + 1;
      break;
    }
    value = closed;
  }
  const std::size_t end = text.find(u';', value);
  return end == std::u16string::npos ? text.size() : end;
}

std::u16string ConnectionStringWithoutSecret(const std::u16string& connection, int depth);

// A field's value in braces or quotes that is itself a list of fields
// ("Extended Properties=\"DSN=x;PWD=y\"") loses the secret fields inside;
// the field as it stands otherwise.
std::u16string FieldWithoutNestedSecret(const std::u16string& field, int depth) {
  const std::size_t equals = field.find(u'=');
  if (equals == std::u16string::npos) return field;
  std::size_t open = equals + 1;
  while (open < field.size() && (field[open] == u' ' || field[open] == u'\t')) ++open;
  if (open >= field.size() || (field[open] != u'{' && field[open] != u'"' && field[open] != u'\'')) return field;
  const char16_t close = field[open] == u'{' ? u'}' : field[open];
  std::size_t end = field.rfind(close);
  if (end == std::u16string::npos || end <= open) end = field.size();
  // The doubled closing mark stands for itself inside.
  std::u16string inner;
  for (std::size_t i = open + 1; i < end; ++i) {
    inner += field[i];
    if (field[i] == close && i + 1 < end && field[i + 1] == close) ++i;
  }
  if (inner.find(u'=') == std::u16string::npos) return field;
  const std::u16string plain_inner = ConnectionStringWithoutSecret(inner, depth + 1);
  if (plain_inner == inner) return field;
  std::u16string rebuilt = field.substr(0, open + 1);
  for (char16_t unit : plain_inner) {
    rebuilt += unit;
    if (unit == close) rebuilt += unit;
  }
  rebuilt += close;
  if (end < field.size()) rebuilt += field.substr(end + 1);
  return rebuilt;
}

// The connection string without its password fields (any field whose name
// says pass or pwd, any letter case, or whose value holds a login before an
// "@"; plain, braced or quoted values, and such fields inside a braced or
// quoted value), the other fields as they stand.
std::u16string ConnectionStringWithoutSecret(const std::u16string& connection, int depth) {
  // Nested lists deeper than any driver reads are dropped whole.
  constexpr int kMaxNesting = 4;
  if (depth > kMaxNesting) return std::u16string();
  std::u16string plain;
  std::size_t at = 0;
  while (at < connection.size()) {
    const std::size_t end = FieldEnd(connection, at);
    const std::size_t equals = connection.find(u'=', at);
    const bool secret = equals != std::u16string::npos && equals < end &&
                        (IsSecretField(std::u16string_view(connection).substr(at, equals - at)) ||
                         HoldsLogin(std::u16string_view(connection).substr(equals + 1, end - equals - 1)));
    if (!secret) {
      plain += FieldWithoutNestedSecret(connection.substr(at, end - at), depth);
      if (end < connection.size()) plain += connection[end];
    }
    at = end + 1;
  }
  return plain;
}

std::u16string ConnectionStringWithoutSecret(const std::u16string& connection) {
  return ConnectionStringWithoutSecret(connection, 0);
}

// A database server that takes connections but never answers would hold
// the log's writer for ever: a statement for a database other than the
// local one runs on a thread of its own, and the writer waits no longer
// than ADO's own time-outs, 15 seconds for the connection and 30 for the
// statement. A statement still running past them is left to end on its
// own; until it does, later entries for that database fail at once rather
// than leave more threads waiting behind it.
constexpr auto kConnectionTimeout = std::chrono::seconds(15);
constexpr auto kCommandTimeout = std::chrono::seconds(30);

struct StatementRun {
  enum class EPhase { Connecting, Executing, Done };
  std::mutex lock;
  std::condition_variable changed;
  EPhase phase = EPhase::Connecting;
  HRESULT result = S_OK;

  void Enter(EPhase next, HRESULT outcome = S_OK) {
    std::lock_guard<std::mutex> guard(lock);
    phase = next;
    result = outcome;
    changed.notify_all();
  }
};

std::mutex g_stalledLock;
// The databases with a statement still running past its time-out.
std::map<std::u16string, std::shared_ptr<StatementRun>> g_stalled;

HRESULT ResultOfDbError(const kvdb::CDbError& error) { return HRESULT_FROM_WIN32(error.Error()); }

void RunStatement(const std::shared_ptr<StatementRun>& run, const std::u16string& connection_string,
                  const std::u16string& sql) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HRESULT result = S_OK;
  try {
    kvdb::IDbConnection* connection = kvdb::GetDbManager()->OpenConnection(connection_string);
    if (!connection) {
      result = E_INVALIDARG;
    } else {
      CConnectionGuard guard(connection);
      run->Enter(StatementRun::EPhase::Executing);
      connection->GetCommand()->Execute(sql);
    }
  } catch (const kvdb::CDbError& error) {
    result = ResultOfDbError(error);
  } catch (const std::bad_alloc&) {
    result = E_OUTOFMEMORY;
  } catch (const std::exception&) {
    result = E_FAIL;
  }
  run->Enter(StatementRun::EPhase::Done, result);
  CoUninitialize();
}

bool IsLocalBackEnd(const std::u16string& connection_string) {
  const std::size_t colon = connection_string.find(u':');
  return colon != std::u16string::npos && _wcsicmp(connection_string.substr(0, colon).c_str(), u"SQLITE") == 0;
}

HRESULT ExecuteWithinTimeouts(const std::u16string& connection_string, const std::u16string& sql) {
  {
    std::lock_guard<std::mutex> guard(g_stalledLock);
    auto stalled = g_stalled.find(connection_string);
    if (stalled != g_stalled.end()) {
      std::lock_guard<std::mutex> run_guard(stalled->second->lock);
      if (stalled->second->phase != StatementRun::EPhase::Done) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
      g_stalled.erase(stalled);
    }
  }
  auto run = std::make_shared<StatementRun>();
  try {
    std::thread(RunStatement, run, connection_string, sql).detach();
  } catch (const std::system_error&) {
    return E_OUTOFMEMORY;
  }
  std::unique_lock<std::mutex> wait(run->lock);
  const auto connect_limit = std::chrono::steady_clock::now() + kConnectionTimeout;
  if (run->changed.wait_until(wait, connect_limit, [&] { return run->phase != StatementRun::EPhase::Connecting; })) {
    const auto command_limit = std::chrono::steady_clock::now() + kCommandTimeout;
    if (run->changed.wait_until(wait, command_limit, [&] { return run->phase == StatementRun::EPhase::Done; }))
      return run->result;
  }
  wait.unlock();
  std::lock_guard<std::mutex> guard(g_stalledLock);
  g_stalled[connection_string] = run;
  return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
}

}  // namespace

// ---------------------------------------------------------------- settings

std::vector<BYTE> CKvLog::SaveToStream() const {
  // Texts with their terminating NUL, so an empty text has the count 2.
  std::vector<BYTE> bytes;
  CByteWriter out(bytes);
  out.U32(m_logFilter);
  out.U32(m_destination);
  out.NulText(m_filePath);
  out.NulText(m_dbConnectionString);
  return bytes;
}

HRESULT CKvLog::LoadFromStream(const std::vector<BYTE>& bytes) {
  CByteReader reader(bytes.data(), bytes.size());
  DWORD value = 0;
  if (!reader.U32(&value)) return E_FAIL;
  m_logFilter = value;
  if (!reader.U32(&value)) return E_FAIL;
  m_destination = value;
  std::u16string text;
  if (!reader.NulText(&text)) return E_FAIL;
  m_filePath = text;
  if (!reader.NulText(&text)) return E_FAIL;
  m_dbConnectionString = text;
  return S_OK;
}

HRESULT CKvLog::LoadSettings() {
  std::lock_guard<std::mutex> guard(m_lock);
  win::UniqueKey key;
  LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);

  DWORD type = 0;
  DWORD size = 0;
  status = RegQueryValueExW(key.Get(), kLogSettingsValue, nullptr, &type, nullptr, &size);
  std::vector<BYTE> bytes;
  if (status == ERROR_SUCCESS && size > 0) {
    bytes.assign(size, 0);
    status = RegQueryValueExW(key.Get(), kLogSettingsValue, nullptr, &type, bytes.data(), &size);
    bytes.resize(size);
  }
  if (status == ERROR_FILE_NOT_FOUND) {
    m_logFilter = kDefaultLogFilter;
    m_destination = kDefaultDestination;
    m_filePath.clear();
    m_dbConnectionString.clear();
    return S_OK;
  }
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  const HRESULT loaded = LoadFromStream(bytes);
  if (FAILED(loaded)) return loaded;
  // Settings saved before the password was kept apart hold it in the
  // clear, where every account reads it: whoever may change the settings
  // moves it now rather than at the next save.
  if (ConnectionStringWithoutSecret(m_dbConnectionString) != m_dbConnectionString) {
    if (SUCCEEDED(CheckCallerMayChangeState())) WriteSettings();
    return S_OK;
  }
  // The whole string from the protected copy, for a reader that may open
  // it, as long as it is the stored one with its secret (a value written
  // since by other means wins).
  win::UniqueKey protected_key;
  std::u16string whole;
  if (protected_key.Open(key.Get(), kProtectedKeyName, KEY_READ) == ERROR_SUCCESS &&
      win::registry::ReadString(protected_key.Get(), kProtectedConnectionValue, whole) == ERROR_SUCCESS &&
      ConnectionStringWithoutSecret(whole) == m_dbConnectionString)
    m_dbConnectionString = whole;
  return S_OK;
}

HRESULT CKvLog::SaveSettings() {
  // Hosted by a service, the object writes with the service's rights: only
  // an administrator changes the machine's log settings through it.
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(m_lock);
  return WriteSettings();
}

HRESULT CKvLog::WriteSettings() {
  const std::u16string whole = m_dbConnectionString;
  const std::u16string plain = ConnectionStringWithoutSecret(whole);
  m_dbConnectionString = plain;
  std::vector<BYTE> bytes = SaveToStream();
  m_dbConnectionString = whole;
  win::UniqueKey key;
  LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  // The secret first: a value without it never stands without its copy.
  win::UniqueKey protected_key;
  if (plain != whole) {
    status = CreateProtectedKey(key.Get(), &protected_key);
    if (status == ERROR_SUCCESS)
      status = RegSetValueExW(protected_key.Get(), kProtectedConnectionValue, 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(whole.c_str()),
                              static_cast<DWORD>((whole.size() + 1) * sizeof(char16_t)));
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  } else if (protected_key.Open(key.Get(), kProtectedKeyName, KEY_SET_VALUE) == ERROR_SUCCESS) {
    RegDeleteValueW(protected_key.Get(), kProtectedConnectionValue);
  }
  status = RegSetValueExW(key.Get(), kLogSettingsValue, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  // A password the value held before leaves the hive's files too.
  RegFlushKey(key.Get());
  return S_OK;
}

// ---------------------------------------------------------------- properties

HRESULT CKvLog::get_LogFilter(LONG* flags) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!flags) return E_POINTER;
  *flags = static_cast<LONG>(m_logFilter);
  return S_OK;
}

HRESULT CKvLog::put_LogFilter(LONG flags) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_logFilter = static_cast<DWORD>(flags);
  return S_OK;
}

HRESULT CKvLog::get_Destination(LONG* flags) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!flags) return E_POINTER;
  *flags = static_cast<LONG>(m_destination);
  return S_OK;
}

HRESULT CKvLog::put_Destination(LONG flags) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_destination = static_cast<DWORD>(flags);
  return S_OK;
}

HRESULT CKvLog::get_FilePath(BSTR* file_path) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!file_path) return E_POINTER;
  return CopyToBstr(m_filePath, file_path);
}

HRESULT CKvLog::put_FilePath(BSTR file_path) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_filePath = TextUpToNul(file_path);
  return S_OK;
}

HRESULT CKvLog::get_DbConnectionString(BSTR* connection_string) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!connection_string) return E_POINTER;
  // Hosted by a service, the object has read the password with the
  // service's rights: only an administrator is told it.
  const std::u16string& stored = m_dbConnectionString;
  const std::u16string text = SUCCEEDED(CheckCallerMayChangeState()) ? stored : ConnectionStringWithoutSecret(stored);
  return CopyToBstr(text.empty() ? GetLocalDbConnectionString() : text, connection_string);
}

// ---------------------------------------------------------------- LogData

HRESULT CKvLog::LogData(DATE date_time, BSTR computer_name, BSTR event_source, LONG event_type, LONG event_id,
                        BSTR message) {
  // Hosted by a service, the object writes to a file its caller may name,
  // with the service's rights: only an administrator writes through it.
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(m_lock);
  HRESULT result = S_OK;
  try {
    LogRecord record;
    record.Time = date_time;
    record.ComputerName = TextUpToNul(computer_name);
    record.EventSource = TextUpToNul(event_source);
    record.EventType = event_type;
    record.EventId = event_id;
    record.Message = TextUpToNul(message);

    // Each destination on its own: a failure never stops the next one.
    if (m_destination & LogDestinationFile) {
      std::u16string path = m_filePath.empty() ? GetDefaultLogFilePath() : ExpandPathVariables(m_filePath);
      HRESULT hr = WriteLogFile(path, record);
      if (FAILED(hr)) result = hr;
    }
    if (m_destination & LogDestinationEventLog) {
      HRESULT hr = WriteEventLog(record);
      if (FAILED(hr)) result = hr;
    }
    if (m_destination & LogDestinationDatabase) {
      std::u16string connection = m_dbConnectionString.empty() ? GetLocalDbConnectionString() : m_dbConnectionString;
      HRESULT hr = InsertLogRow(connection, kvdb::CreateNewIdentity(), record);
      NoteDatabaseResult(connection, hr, record);
      if (FAILED(hr)) result = hr;
    }
  } catch (const std::bad_alloc&) {
    result = E_OUTOFMEMORY;
  }
  return result;
}

void CKvLog::NoteDatabaseResult(const std::u16string& connection, HRESULT result, const LogRecord& record) {
  // The databases whose entries fail now, for the whole process: each
  // failure is told once, and again only after the database took entries.
  static std::mutex lock;
  static std::set<std::u16string> failing;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (SUCCEEDED(result)) {
      failing.erase(connection);
      return;
    }
    if (!failing.insert(connection).second) return;
  }
  // Told in the event log and in the local database's log that the agent
  // shows; the connection text is never repeated (it may hold a password).
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
  LogRecord report = record;
  report.EventType = 2;
  report.EventId = 0;
  report.Message = u"The log entries cannot be written to the log database (" + win::FromUtf8(code) +
                   u"). The other log destinations keep every entry.";
  WriteEventLog(report);
  const std::u16string local = GetLocalDbConnectionString();
  if (_wcsicmp(local.c_str(), connection.c_str()) != 0) InsertLogRow(local, kvdb::CreateNewIdentity(), report);
}

std::u16string CKvLog::GetDefaultLogFilePath() {
  std::u16string folder = GetProductDataFolder();
  if (folder.empty()) return folder;
  return folder + u"\\Calvorix.log";
}

std::u16string CKvLog::ExpandPathVariables(const std::u16string& path) {
  std::u16string result = path;
  static const std::u16string kSystemDrive = u"%SYSTEMDRIVE%";
  std::size_t at = result.find(kSystemDrive);
  if (at != std::u16string::npos) {
    WCHAR system[512] = {};
    UINT length = GetSystemDirectoryW(system, 512);
    std::u16string drive = length >= 2 && length < 512 ? std::u16string(system, 2) : std::u16string();
    result.replace(at, kSystemDrive.size(), drive);
  }
  static const std::u16string kComputerName = u"%COMPUTERNAME%";
  at = result.find(kComputerName);
  if (at != std::u16string::npos) {
    WCHAR name[18] = {};
    DWORD size = 18;
    std::u16string computer = GetComputerNameW(name, &size) ? std::u16string(name) : std::u16string();
    result.replace(at, kComputerName.size(), computer);
  }
  return result;
}

HRESULT CKvLog::WriteLogFile(const std::u16string& path, const LogRecord& record) {
  // A time that is no calendar time shows empty date and time texts.
  SYSTEMTIME time{};
  if (!VariantTimeToSystemTime(record.Time, &time)) time = SYSTEMTIME{};
  const std::u16string date_text = FormatShortDate(time);
  const std::u16string time_text = FormatTime(time);

  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_PATH_NOT_FOUND) {
    std::size_t slash = path.rfind(u'\\');
    if (slash != std::u16string::npos) CreateFolderPath(path.substr(0, slash));  // the open reports any problem
  }

  CLogFileMutex appending(path);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastErrorResult();

  HRESULT result = S_OK;
  LARGE_INTEGER end{};
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(file, zero, &end, FILE_END)) {
    result = LastErrorResult();
  } else if (end.QuadPart == 0 && !WriteUnits(file, std::u16string(1, u'\xFEFF'))) {
    result = LastErrorResult();
  }
  if (SUCCEEDED(result)) {
    const std::u16string prefix = date_text + u" " + time_text + u"\t" + record.ComputerName + u"\t" +
                                  record.EventSource + u"\t0x" + Hex(record.EventType) + u"\t0x" + Hex(record.EventId) +
                                  u"\t";
    for (const std::u16string& line : MessageLines(record.Message)) {
      if (!WriteUnits(file, prefix + line + u"\r\n")) {
        result = LastErrorResult();
        break;
      }
    }
  }
  CloseHandle(file);
  return result;
}

HRESULT CKvLog::WriteEventLog(const LogRecord& record) {
  HANDLE source = RegisterEventSourceW(nullptr, record.EventSource.c_str());
  if (!source) return LastErrorResult();
  WORD type = EVENTLOG_INFORMATION_TYPE;
  if (record.EventType == 1)
    type = EVENTLOG_SUCCESS;
  else if (record.EventType == 2)
    type = EVENTLOG_ERROR_TYPE;
  else if (record.EventType == 4)
    type = EVENTLOG_WARNING_TYPE;
  // The whole message is the one insertion string; every entry of the
  // programs' message tables reads "%1\r\n", so the event shows it as is.
  LPCWSTR strings[1] = {record.Message.c_str()};
  HRESULT result = S_OK;
  if (!ReportEventW(source, type, 0, static_cast<DWORD>(record.EventId), nullptr, 1, 0, strings, nullptr))
    result = LastErrorResult();
  DeregisterEventSource(source);
  return result;
}

// ---------------------------------------------------------------- database

HRESULT CKvLog::InsertLogRow(const std::u16string& connection_string, const std::u16string& row_key,
                             const LogRecord& record) {
  try {
    // Every text goes in through the builder's quoting (inner quotes
    // doubled), so a message cannot change the statement.
    kvdb::CSqlBuilder builder(
        u"INSERT INTO Logs (LogId, ComputerId, LogTime, Source, EventType, EventId, Message) "
        u"VALUES(%1%, %2%, %3%, %4%, %5%, %6%, %7%)");
    builder.SetParam(1, row_key);
    builder.SetParam(2, std::u16string(nq2utils::kLocalComputer));
    builder.SetParam(3, static_cast<double>(record.Time));
    builder.SetParam(4, record.EventSource);
    builder.SetParam(5, static_cast<int>(record.EventType));
    builder.SetParam(6, static_cast<int>(record.EventId));
    builder.SetParam(7, record.Message);
    const std::u16string sql = builder.CreateSql();
    return IsLocalBackEnd(connection_string) ? ExecuteSql(connection_string, sql)
                                             : ExecuteWithinTimeouts(connection_string, sql);
  } catch (const kvdb::CDbError& error) {
    return HRESULT_FROM_WIN32(error.Error());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

HRESULT CKvLog::ExecuteSql(const std::u16string& connection_string, const std::u16string& sql) {
  // Errors are thrown as kvdb::CDbError and mapped by the caller.
  kvdb::IDbConnection* connection = kvdb::GetDbManager()->OpenConnection(connection_string);
  // A back end the library does not know gives no connection: nothing is
  // touched.
  if (!connection) return E_INVALIDARG;
  CConnectionGuard guard(connection);
  connection->GetCommand()->Execute(sql);
  return S_OK;
}

}  // namespace nq2utils
