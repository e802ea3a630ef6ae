// CKvLog: the log object (coclass NQ2Log, interface INQ2Log) through which
// the programs of the suite write their events. The settings (filter,
// destinations, file path, database connection) come from the registry
// value LogSettings shared by every program; LogData writes one record to
// each selected destination: a UTF-16 text file, the Windows event log and
// the table Logs of the local database. It writes files where its settings
// say, so it is not safe for untrusted callers or data.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Nq2Utils.h"
#include "common/com/ObjectSafety.h"
#include "common/settings/ProductKey.h"
#include "win/atl.h"

namespace nq2utils {

// Destination bits.
enum LogDestination : DWORD {
  LogDestinationDatabase = 1,
  LogDestinationEventLog = 2,
  LogDestinationFile = 4,
};

// The value under the product key (HKEY_LOCAL_MACHINE) that holds the settings.
inline constexpr char16_t kLogSettingsValue[] = u"LogSettings";

inline constexpr DWORD kDefaultLogFilter = 15;
inline constexpr DWORD kDefaultDestination = LogDestinationDatabase | LogDestinationEventLog;

// One event as LogData receives it.
struct LogRecord {
  DATE Time = 0;
  std::u16string ComputerName;
  std::u16string EventSource;
  LONG EventType = 0;
  LONG EventId = 0;
  std::u16string Message;
};

class CKvLog : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CKvLog, INQ2Log>,
                                               win::atl::ISupportErrorInfoImpl<INQ2Log>,
                                               CObjectSafetyImpl<CKvLog, kNoSafeOptions>> {
 public:
  static const CLSID& Clsid() { return CLSID_NQ2Log; }

  // INQ2Log
  HRESULT STDMETHODCALLTYPE LoadSettings() override;
  HRESULT STDMETHODCALLTYPE SaveSettings() override;
  HRESULT STDMETHODCALLTYPE LogData(DATE date_time, BSTR computer_name, BSTR event_source, LONG event_type,
                                    LONG event_id, BSTR message) override;
  HRESULT STDMETHODCALLTYPE get_LogFilter(LONG* flags) override;
  HRESULT STDMETHODCALLTYPE put_LogFilter(LONG flags) override;
  HRESULT STDMETHODCALLTYPE get_Destination(LONG* flags) override;
  HRESULT STDMETHODCALLTYPE put_Destination(LONG flags) override;
  HRESULT STDMETHODCALLTYPE get_FilePath(BSTR* file_path) override;
  HRESULT STDMETHODCALLTYPE put_FilePath(BSTR file_path) override;
  HRESULT STDMETHODCALLTYPE get_DbConnectionString(BSTR* connection_string) override;

  // The settings in the LogSettings layout.
  std::vector<BYTE> SaveToStream() const;
  // Reads the LogSettings layout; E_FAIL when the bytes end before a field
  // or a text (the fields read before keep their new values).
  HRESULT LoadFromStream(const std::vector<BYTE>& bytes);

  // "<common application data>\Ostrel\Calvorix\2.0\Calvorix.log"; empty
  // when the folder cannot be obtained.
  static std::u16string GetDefaultLogFilePath();
  // The first "%SYSTEMDRIVE%" becomes the system drive ("C:"), the first
  // "%COMPUTERNAME%" the computer name; nothing else changes.
  static std::u16string ExpandPathVariables(const std::u16string& path);
  // Appends the record's lines to the file (made with its byte-order mark
  // and its missing folders when new).
  static HRESULT WriteLogFile(const std::u16string& path, const LogRecord& record);
  // Reports the record to the event log under its source.
  static HRESULT WriteEventLog(const LogRecord& record);
  // Inserts the record into Logs as row `row_key`.
  static HRESULT InsertLogRow(const std::u16string& connection_string, const std::u16string& row_key,
                              const LogRecord& record);
  static HRESULT ExecuteSql(const std::u16string& connection_string, const std::u16string& sql);
  // Reports the first failure of a database's entries in the event log and
  // in the local database's log; a success ends the failing spell.
  static void NoteDatabaseResult(const std::u16string& connection, HRESULT result, const LogRecord& record);

 private:
  // Writes the settings, the password apart (the caller holds m_lock and
  // has checked the caller's rights).
  HRESULT WriteSettings();

  mutable std::mutex m_lock;
  DWORD m_logFilter = kDefaultLogFilter;
  DWORD m_destination = kDefaultDestination;
  std::u16string m_filePath;
  std::u16string m_dbConnectionString;
};

}  // namespace nq2utils
