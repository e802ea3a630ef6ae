// The event log: sources report into one append-only file per log under
// <prefix>/log/, readers hand the records out as EVENTLOGRECORDs.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>

#include "platform/core/CaseFold.h"
#include "platform/core/HostCalls.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/eventlog.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

namespace stdfs = std::filesystem;

constexpr DWORD kSignature = 0x654C664C;  // "LfLe"
constexpr DWORD kMaxRecord = 0x10000000;
const std::u16string kEventLogKey = u"SYSTEM\\CurrentControlSet\\Services\\EventLog";

// Log names become file names: only plain characters are allowed.
bool ValidLogName(const std::u16string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u' ' || c == u'-' ||
           c == u'_';
  });
}

stdfs::path LogFile(const std::u16string& log) { return win::PrefixPath("log") / (win::ToUtf8(log) + ".evt"); }

// The first registered log, in its stored spelling, that `wanted` accepts;
// empty when none does.
std::u16string FindLog(const std::function<bool(const std::u16string& log)>& wanted) {
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kEventLogKey.c_str(), KEY_READ) != ERROR_SUCCESS) return {};
  WCHAR name[256];
  for (DWORD i = 0;; ++i) {
    DWORD size = 256;
    if (RegEnumKeyExW(key.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) return {};
    const std::u16string log(name, size);
    if (wanted(log)) return log;
  }
}

// The log a source is registered in (Application when none).
std::u16string LogOfSource(const std::u16string& source) {
  const std::u16string log = FindLog([&](const std::u16string& candidate) {
    return win::registry::KeyExists(HKEY_LOCAL_MACHINE, kEventLogKey + u"\\" + candidate + u"\\" + source);
  });
  return log.empty() ? u"Application" : log;
}

DWORD ReadDword(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}

// Whole records of a file image, oldest first; a damaged stretch is skipped
// by looking for the next place where a whole record begins.
std::vector<std::vector<BYTE>> ParseRecords(const std::vector<BYTE>& file) {
  std::vector<std::vector<BYTE>> records;
  std::size_t pos = 0;
  while (pos + sizeof(EVENTLOGRECORD) + 4 <= file.size()) {
    DWORD length = ReadDword(&file[pos]);
    bool whole = ReadDword(&file[pos + 4]) == kSignature && length >= sizeof(EVENTLOGRECORD) + 4 &&
                 length <= kMaxRecord && length % 4 == 0 && pos + length <= file.size() &&
                 ReadDword(&file[pos + length - 4]) == length;
    if (whole) {
      EVENTLOGRECORD head;
      std::memcpy(&head, &file[pos], sizeof head);
      // The offsets inside must stay inside the record.
      whole = head.StringOffset <= length - 4 && head.DataOffset <= length - 4 &&
              head.DataLength <= length - 4 - head.DataOffset && head.UserSidOffset <= length - 4 &&
              head.UserSidLength <= length - 4 - head.UserSidOffset;
    }
    if (whole) {
      records.emplace_back(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + length));
      pos += length;
    } else {
      ++pos;
    }
  }
  return records;
}

std::vector<BYTE> ReadWholeFile(int fd) {
  std::vector<BYTE> data;
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size <= 0) return data;
  data.resize(static_cast<std::size_t>(size));
  data.resize(win::host::PreadFull(fd, data.data(), data.size(), 0));
  return data;
}

// Whole-file fcntl locks: writers of every process take turns, readers
// never see a record being written.
void LockFile(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  win::host::RetryAfterSignal([&] { return ::fcntl(fd, F_SETLKW, &lock); });
}

// fcntl locks do not exclude the threads of one process from each other.
std::mutex g_writer_lock;

std::vector<std::vector<BYTE>> ReadRecords(const std::u16string& log) {
  int fd = ::open(LogFile(log).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  LockFile(fd, F_RDLCK);
  auto data = ReadWholeFile(fd);
  ::close(fd);
  return ParseRecords(data);
}

class CEventSource : public win::KObject {
 public:
  CEventSource(std::u16string source, std::u16string log) : source(std::move(source)), log(std::move(log)) {}
  const char* TypeName() const override { return "EventSource"; }
  std::u16string source, log;
};

class CEventLogReader : public win::KObject {
 public:
  explicit CEventLogReader(std::u16string log) : log(std::move(log)) {}
  const char* TypeName() const override { return "EventLog"; }
  std::u16string log;
  std::mutex lock;
  DWORD next_forward = 0;   // record number to read next; 0: from the first
  DWORD next_backward = 0;  // 0: from the last
  bool backward_done = false;
};

void AppendUtf16(std::vector<BYTE>* out, const std::u16string& text) {
  auto* p = reinterpret_cast<const BYTE*>(text.c_str());
  out->insert(out->end(), p, p + (text.size() + 1) * sizeof(char16_t));
}

std::u16string ComputerName() {
  std::u16string name;
  if (win::registry::GetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                               u"ComputerName", &name) == 0 &&
      !name.empty())
    return name;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return win::FromUtf8(host);
}

std::u16string StringAt(const std::vector<BYTE>& record, std::size_t offset, std::size_t end) {
  std::u16string out;
  for (std::size_t p = offset; p + 1 < end; p += 2) {
    char16_t c;
    std::memcpy(&c, &record[p], 2);
    if (c == 0) break;
    out += c;
  }
  return out;
}

}  // namespace

namespace win::eventlog {

std::vector<Entry> ReadLog(const std::u16string& log_name) {
  std::vector<Entry> entries;
  if (!ValidLogName(log_name)) return entries;
  for (const auto& record : ReadRecords(log_name)) {
    EVENTLOGRECORD head;
    std::memcpy(&head, record.data(), sizeof head);
    Entry e;
    e.record_number = head.RecordNumber;
    e.time_generated = head.TimeGenerated;
    e.event_id = head.EventID;
    e.type = head.EventType;
    e.category = head.EventCategory;
    std::size_t end = record.size() - 4;
    e.source = StringAt(record, sizeof head, end);
    e.computer = StringAt(record, sizeof head + (e.source.size() + 1) * 2, end);
    std::size_t p = head.StringOffset;
    for (WORD i = 0; i < head.NumStrings && p < end; ++i) {
      e.strings.push_back(StringAt(record, p, end));
      p += (e.strings.back().size() + 1) * 2;
    }
    e.data.assign(record.begin() + head.DataOffset, record.begin() + head.DataOffset + head.DataLength);
    entries.push_back(std::move(e));
  }
  return entries;
}

std::u16string FormatEntry(const std::u16string& log_name, const Entry& entry) {
  std::u16string joined;
  for (const auto& s : entry.strings) joined += (joined.empty() ? u"" : u" ") + s;
  std::u16string module;
  if (!ValidLogName(log_name) ||
      registry::GetString(HKEY_LOCAL_MACHINE, kEventLogKey + u"\\" + log_name + u"\\" + entry.source,
                          u"EventMessageFile", &module) != 0 ||
      module.empty())
    return joined;
  // Several modules may be listed, separated by ';'.
  for (std::size_t start = 0; start <= module.size();) {
    std::size_t end = module.find(u';', start);
    if (end == std::u16string::npos) end = module.size();
    std::u16string one = module.substr(start, end - start);
    start = end + 1;
    WCHAR expanded[1024];
    DWORD length = ExpandEnvironmentStringsW(one.c_str(), expanded, 1024);
    if (length > 0 && length <= 1024) one = expanded;
    std::filesystem::path host;
    if (fs::HostPathOf(one, &host) != 0) continue;
    std::ifstream in(host.string() + ".messages");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == ';') continue;
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      char* rest = nullptr;
      unsigned long id = std::strtoul(line.substr(0, eq).c_str(), &rest, 0);
      if (id != entry.event_id) continue;
      std::u16string text = FromUtf8(line.substr(eq + 1));
      std::u16string out;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size()) {
          char16_t c = text[++i];
          out += c == u'r' ? u'\r' : c == u'n' ? u'\n' : c;
        } else if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] >= u'1' && text[i + 1] <= u'9') {
          std::size_t n = 0;
          while (i + 1 < text.size() && text[i + 1] >= u'0' && text[i + 1] <= u'9' && n < 100) {
            n = n * 10 + (text[++i] - u'0');
          }
          if (n >= 1 && n <= entry.strings.size()) out += entry.strings[n - 1];
        } else {
          out += text[i];
        }
      }
      return out;
    }
  }
  return joined;
}

}  // namespace win::eventlog

extern "C" {

HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source) {
  if (server != nullptr && *server != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);  // remote machines are not reached
    return nullptr;
  }
  if (source == nullptr || *source == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return win::InsertHandle(std::make_shared<CEventSource>(source, LogOfSource(source)));
}

BOOL DeregisterEventSource(HANDLE event_log) {
  if (!win::LookupHandleAs<CEventSource>(event_log)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(event_log);
}

BOOL ReportEventW(HANDLE event_log, WORD type, WORD category, DWORD event_id, PSID, WORD num_strings, DWORD data_size,
                  LPCWSTR* strings, LPVOID data) {
  auto source = win::LookupHandleAs<CEventSource>(event_log);
  if (!source) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((num_strings && strings == nullptr) || (data_size && data == nullptr) || data_size > kMaxRecord / 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> record(sizeof(EVENTLOGRECORD));
  AppendUtf16(&record, source->source);
  AppendUtf16(&record, ComputerName());
  while (record.size() % 4) record.push_back(0);
  EVENTLOGRECORD head{};
  head.UserSidOffset = static_cast<DWORD>(record.size());
  head.StringOffset = static_cast<DWORD>(record.size());
  for (WORD i = 0; i < num_strings; ++i) AppendUtf16(&record, strings[i] ? strings[i] : u"");
  head.DataOffset = static_cast<DWORD>(record.size());
  head.DataLength = data_size;
  auto* bytes = static_cast<const BYTE*>(data);
  if (data_size) record.insert(record.end(), bytes, bytes + data_size);
  while (record.size() % 4) record.push_back(0);
  record.resize(record.size() + 4);
  head.Length = static_cast<DWORD>(record.size());
  head.Reserved = kSignature;
  head.TimeGenerated = head.TimeWritten = static_cast<DWORD>(std::time(nullptr));
  head.EventID = event_id;
  head.EventType = type;
  head.NumStrings = num_strings;
  head.EventCategory = category;
  std::memcpy(record.data() + record.size() - 4, &head.Length, 4);

  std::error_code ec;
  std::filesystem::create_directories(win::PrefixPath("log"), ec);
  int fd = ::open(LogFile(source->log).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // One writer at a time across processes: the record number follows the
  // last whole record, and the record goes to the end of the file.
  std::lock_guard<std::mutex> writer(g_writer_lock);
  LockFile(fd, F_WRLCK);
  auto existing = ParseRecords(ReadWholeFile(fd));
  DWORD last = 0;
  for (const auto& r : existing) last = std::max(last, ReadDword(&r[8]));
  head.RecordNumber = last + 1;
  std::memcpy(record.data(), &head, sizeof head);
  off_t end = ::lseek(fd, 0, SEEK_END);
  std::size_t done = 0;
  bool ok = true;
  while (done < record.size()) {
    ssize_t put = ::pwrite(fd, record.data() + done, record.size() - done, end + static_cast<off_t>(done));
    if (put <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  if (!ok && ::ftruncate(fd, end) != 0) {
    // The reader skips the partial record.
  }
  ::close(fd);  // releases the lock
  if (!ok) {
    SetLastError(112);  // ERROR_DISK_FULL
    return FALSE;
  }
  return TRUE;
}

HANDLE OpenEventLogW(LPCWSTR server, LPCWSTR source) {
  if (server != nullptr && *server != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (source == nullptr || *source == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A log name opens that log; any other name opens Application, as Windows does.
  std::u16string name = source;
  std::u16string log = u"Application";
  for (const auto* known : {u"Application", u"System", u"Security"}) {
    if (win::core::EqualNoCase(name, known)) log = known;
  }
  // A registered log by its stored spelling, which names its file.
  if (log == u"Application" && !win::core::EqualNoCase(name, u"Application") && ValidLogName(name)) {
    const std::u16string stored =
        FindLog([&](const std::u16string& candidate) { return win::core::EqualNoCase(candidate, name); });
    if (!stored.empty()) log = stored;
  }
  return win::InsertHandle(std::make_shared<CEventLogReader>(log));
}

BOOL ReadEventLogW(HANDLE event_log, DWORD flags, DWORD record_offset, LPVOID buffer, DWORD bytes_to_read,
                   DWORD* bytes_read, DWORD* min_bytes_needed) {
  auto reader = win::LookupHandleAs<CEventLogReader>(event_log);
  if (!reader) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  bool sequential = flags & EVENTLOG_SEQUENTIAL_READ, seek = flags & EVENTLOG_SEEK_READ;
  bool forwards = flags & EVENTLOG_FORWARDS_READ, backwards = flags & EVENTLOG_BACKWARDS_READ;
  if (sequential == seek || forwards == backwards || bytes_read == nullptr || min_bytes_needed == nullptr ||
      (buffer == nullptr && bytes_to_read)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *bytes_read = 0;
  *min_bytes_needed = 0;
  auto records = ReadRecords(reader->log);
  auto number = [](const std::vector<BYTE>& r) { return ReadDword(&r[8]); };
  std::sort(records.begin(), records.end(), [&](const auto& a, const auto& b) { return number(a) < number(b); });
  std::lock_guard<std::mutex> lock(reader->lock);
  // The records to hand out, in order.
  std::vector<const std::vector<BYTE>*> order;
  if (forwards) {
    DWORD from = seek ? record_offset : reader->next_forward;
    for (const auto& r : records)
      if (number(r) >= from) order.push_back(&r);
  } else {
    DWORD from = seek ? record_offset : reader->next_backward;
    for (auto it = records.rbegin(); it != records.rend() && (seek || !reader->backward_done); ++it)
      if (from == 0 || number(*it) <= from) order.push_back(&*it);
  }
  if (seek && (order.empty() || number(*order.front()) != record_offset)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (order.empty()) {
    SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }
  if (order.front()->size() > bytes_to_read) {
    *min_bytes_needed = static_cast<DWORD>(order.front()->size());
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* out = static_cast<BYTE*>(buffer);
  DWORD used = 0;
  DWORD last = 0;
  for (const auto* r : order) {
    if (used + r->size() > bytes_to_read) break;
    std::memcpy(out + used, r->data(), r->size());
    used += static_cast<DWORD>(r->size());
    last = number(*r);
  }
  *bytes_read = used;
  if (forwards) {
    reader->next_forward = last + 1;
  } else {
    reader->next_backward = last - 1;
    reader->backward_done = last <= 1;
  }
  return TRUE;
}

BOOL GetNumberOfEventLogRecords(HANDLE event_log, PDWORD count) {
  auto reader = win::LookupHandleAs<CEventLogReader>(event_log);
  if (!reader || count == nullptr) {
    SetLastError(reader ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *count = static_cast<DWORD>(ReadRecords(reader->log).size());
  return TRUE;
}

BOOL GetOldestEventLogRecord(HANDLE event_log, PDWORD oldest) {
  auto reader = win::LookupHandleAs<CEventLogReader>(event_log);
  if (!reader || oldest == nullptr) {
    SetLastError(reader ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto records = ReadRecords(reader->log);
  *oldest = 0;
  for (const auto& r : records) *oldest = *oldest == 0 ? ReadDword(&r[8]) : std::min(*oldest, ReadDword(&r[8]));
  return TRUE;
}

BOOL CloseEventLog(HANDLE event_log) {
  if (!win::LookupHandleAs<CEventLogReader>(event_log)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(event_log);
}

}  // extern "C"
