// The event log.
//
// Each log (Application, System ...) is one file <prefix>/log/<Log>.evt of
// EVENTLOGRECORDs written one after another exactly as ReadEventLogW hands
// them out (each record begins and ends with its length). Writers of any
// process append under an fcntl lock; a reader skips a damaged stretch by
// looking for the next whole record, and never fails on one.
//
// A source belongs to the log under whose key
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<Log>\<source> it is
// registered (Application when none). Its "EventMessageFile" names the
// module with its message texts; since our modules are ELF files, the texts
// are kept in a text file "<module>.messages" beside it: one message a line,
// "<id>=<text>" with the id in decimal or 0x-hex, "%1" … inserts, and "\r",
// "\n" and "\\" escapes. Lines starting with ';' are comments.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

using PSID = void*;
using PDWORD = DWORD*;

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
inline constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
inline constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

inline constexpr DWORD EVENTLOG_SEQUENTIAL_READ = 0x0001;
inline constexpr DWORD EVENTLOG_SEEK_READ = 0x0002;
inline constexpr DWORD EVENTLOG_FORWARDS_READ = 0x0004;
inline constexpr DWORD EVENTLOG_BACKWARDS_READ = 0x0008;

struct EVENTLOGRECORD {
  DWORD Length;
  DWORD Reserved;  // 0x654C664C "LfLe"
  DWORD RecordNumber;
  DWORD TimeGenerated;  // seconds since 1970 (UTC)
  DWORD TimeWritten;
  DWORD EventID;
  WORD EventType;
  WORD NumStrings;
  WORD EventCategory;
  WORD ReservedFlags;
  DWORD ClosingRecordNumber;
  DWORD StringOffset;
  DWORD UserSidLength;
  DWORD UserSidOffset;
  DWORD DataLength;
  DWORD DataOffset;
  // Then: source name, computer name (NUL-terminated UTF-16), the user SID,
  // the strings, the data, padding to a DWORD, and Length again.
};
using PEVENTLOGRECORD = EVENTLOGRECORD*;
static_assert(sizeof(EVENTLOGRECORD) == 56, "EVENTLOGRECORD layout");

extern "C" {
CALVORIX_EXPORT HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source);
CALVORIX_EXPORT BOOL DeregisterEventSource(HANDLE event_log);
CALVORIX_EXPORT BOOL ReportEventW(HANDLE event_log, WORD type, WORD category, DWORD event_id, PSID user_sid,
                                  WORD num_strings, DWORD data_size, LPCWSTR* strings, LPVOID data);
CALVORIX_EXPORT HANDLE OpenEventLogW(LPCWSTR server, LPCWSTR source);
CALVORIX_EXPORT BOOL ReadEventLogW(HANDLE event_log, DWORD flags, DWORD record_offset, LPVOID buffer,
                                   DWORD bytes_to_read, DWORD* bytes_read, DWORD* min_bytes_needed);
CALVORIX_EXPORT BOOL GetNumberOfEventLogRecords(HANDLE event_log, PDWORD count);
CALVORIX_EXPORT BOOL GetOldestEventLogRecord(HANDLE event_log, PDWORD oldest);
CALVORIX_EXPORT BOOL CloseEventLog(HANDLE event_log);
// The process's debugger output: nothing unless the environment's
// CALVORIX_DEBUGGER is "stderr" (standard error) or "log" (the debug
// channel <prefix>/log/debug.log, one line per call after the process id).
CALVORIX_EXPORT void OutputDebugStringW(LPCWSTR text);
}

namespace win::eventlog {

// One record as read back.
struct Entry {
  DWORD record_number;
  DWORD time_generated;
  DWORD event_id;
  WORD type;
  WORD category;
  std::u16string source;
  std::u16string computer;
  std::vector<std::u16string> strings;
  std::vector<BYTE> data;
};
// Every whole record of a log, oldest first (damaged stretches skipped).
std::vector<Entry> ReadLog(const std::u16string& log_name);
// The message text of an entry from its source's message file, with the
// inserts filled in; the strings joined by spaces when there is none.
std::u16string FormatEntry(const std::u16string& log_name, const Entry& entry);

}  // namespace win::eventlog
