// The engine's event-log writer (see EngineEventLog.h).
#include "common/eventlog/EngineEventLog.h"

#include "Nq2Utils.h"
#include "common/notify/LocalComputerName.h"
#include "win/atl.h"
#include "win/time.h"

HRESULT LogEngineEvent(int event_type, int event_id, const std::u16string& message) {
  return LogEngineEventW(event_type, event_id, message.c_str());
}

HRESULT LogEngineEventW(int event_type, int event_id, const WCHAR* message) {
  return LogProgramEvent(u"Nq2Engine", event_type, event_id, message ? std::u16string(message) : std::u16string());
}

HRESULT LogProgramEvent(const WCHAR* program_source, int event_type, int event_id, const std::u16string& message) {
  // A new log object for every entry, so that no lock is needed between
  // the engine's threads and every entry follows the current settings.
  win::atl::CComPtr<INQ2Log> log;
  HRESULT hr = log.CoCreateInstance(CLSID_NQ2Log, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return hr;
  hr = log->LoadSettings();
  if (FAILED(hr)) return hr;

  SYSTEMTIME now{};
  GetLocalTime(&now);
  now.wMilliseconds = 0;
  DATE date = 0;
  SystemTimeToVariantTime(&now, &date);
  std::u16string computer;
  GetLocalComputerName(computer);

  win::atl::CComBSTR computer_text(computer);
  win::atl::CComBSTR source(program_source);
  win::atl::CComBSTR text(message);
  hr = log->LogData(date, computer_text, source, event_type, event_id, text);
  return FAILED(hr) ? hr : S_OK;
}
