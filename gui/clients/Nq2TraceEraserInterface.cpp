// The trace eraser's client (see Nq2TraceEraserInterface.h).
#include "gui/clients/Nq2TraceEraserInterface.h"

#include "gui/clients/AgentTools.h"
#include "gui/clients/ToolHolder.h"
#include "gui/foundation/WStringArg.h"
#include "win/atl.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

// Drives the trace eraser that the agent hosts: it reads and writes its advice, browser selection,
// cleaning method and cookie whitelist, and turns its messages into signals and texts. Browsers
// and trace kinds are single bits, combined into masks for the settings and sent one at a time for
// names and progress. After Connect has filled m_holder, state codes arrive in OnStateCode; a
// finish code leads to EndOfRun, which fetches the results and decides whether a restart or a
// logoff must be asked for.
CNq2TraceEraserInterface::CNq2TraceEraserInterface() : CTranslatable(kProgramTranslationContext) {
  // Qt can carry a custom type in a queued signal only once it is registered.
  qRegisterMetaType<CAllUsersBrowserAdvice>("CAllUsersBrowserAdvice");
}

CNq2TraceEraserInterface::~CNq2TraceEraserInterface() {
  // Must come before m_holder is destroyed, so it cannot be left to a base destructor.
  if (IsConnected()) Disconnect();
}

HRESULT CNq2TraceEraserInterface::Connect() {
  CComPtr<INq2WebBrowserCleaner> eraser;
  HRESULT hr = GetAgentEraseTraces(&eraser);
  if (FAILED(hr)) return hr;
  ReplaceHolder(m_holder, eraser);
  return S_OK;
}

HRESULT CNq2TraceEraserInterface::GetToolInterface(INQ2Tool** tool) { return ToolInterfaceOf(m_holder.get(), tool); }

HRESULT CNq2TraceEraserInterface::GetAdvice(CAllUsersBrowserAdvice* advice) {
  CComBSTR bytes;
  // The qualified call reaches the base overload for raw bytes, which this class's own GetAdvice
  // hides.
  HRESULT hr = CNq2ToolInterface::GetAdvice(&bytes);
  if (FAILED(hr)) return hr;
  return ReadBrowserAdvice(BlobBytes(bytes), bytes.ByteLength(), *advice);
}

HRESULT CNq2TraceEraserInterface::GetResults(std::list<TraceResult>* results) {
  CComBSTR bytes;
  HRESULT hr = CNq2ToolInterface::GetResults(&bytes);
  if (FAILED(hr)) return hr;
  return ReadTraceResults(BlobBytes(bytes), bytes.ByteLength(), *results);
}

HRESULT CNq2TraceEraserInterface::Fix(const CAllUsersBrowserAdvice& advice) {
  const std::vector<BYTE> bytes = WriteBrowserAdvice(advice);
  return CNq2ToolInterface::Fix(bytes.data(), bytes.size());
}

HRESULT CNq2TraceEraserInterface::GetCookieWhitelist(std::set<cookie_whitelist>* whitelist) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<INq2WebBrowserCleaner> eraser;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &eraser); FAILED(hr)) return hr;
  CComBSTR bytes;
  if (HRESULT hr = eraser->get_CookieWhitelist(&bytes); FAILED(hr)) return hr;
  return ReadCookieWhitelistBlob(BlobBytes(bytes), bytes.ByteLength(), *whitelist);
}

HRESULT CNq2TraceEraserInterface::SetCookieWhitelist(const std::set<cookie_whitelist>& whitelist) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<INq2WebBrowserCleaner> eraser;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &eraser); FAILED(hr)) return hr;
  const std::vector<BYTE> bytes = WriteCookieWhitelistBlob(whitelist);
  // The byte string is written straight into the empty CComBSTR, which then owns and frees it.
  // Building it from text instead would not keep the exact byte length.
  CComBSTR blob;
  *&blob = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bytes.data()), static_cast<UINT>(bytes.size()));
  // Null means that the allocation failed; an empty blob still gives a string that is not null.
  if (!static_cast<BSTR>(blob)) return E_OUTOFMEMORY;
  return eraser->put_CookieWhitelist(blob);
}

HRESULT CNq2TraceEraserInterface::GetAvailableBrowsers(unsigned* browsers) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<INq2WebBrowserCleaner> eraser;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &eraser); FAILED(hr)) return hr;
  ULONG available = 0;
  if (HRESULT hr = eraser->GetAvailableBrowsers(&available); FAILED(hr)) return hr;
  *browsers = available;
  return S_OK;
}

HRESULT CNq2TraceEraserInterface::SetBrowserSelected(unsigned browser, bool on) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<INq2WebBrowserCleaner> eraser;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &eraser); FAILED(hr)) return hr;
  ULONG selection = 0, available = 0;
  if (HRESULT hr = eraser->get_SelectedBrowsers(&selection); FAILED(hr)) return hr;
  if (HRESULT hr = eraser->GetAvailableBrowsers(&available); FAILED(hr)) return hr;
  // Bits of browsers that are no longer available drop out at each change, even when another
  // browser is being switched.
  selection &= available;
  // When switching on, bits of absent browsers are cut unless the request covers every available
  // one. With 3 available, a request for 4 becomes 0 and changes nothing, but a request for 7
  // covers both and is stored whole as 7.
  if (on && (available & ~browser) != 0) browser &= available;
  selection = on ? selection | browser : selection & ~browser;
  return eraser->put_SelectedBrowsers(selection);
}

// Reads the stored selection without comparing it with the available browsers, so a bit stored by
// a request that covered them all reads as on even if its browser is absent. One matching bit is
// enough.
HRESULT CNq2TraceEraserInterface::IsBrowserSelected(unsigned browser, bool* on) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<INq2WebBrowserCleaner> eraser;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &eraser); FAILED(hr)) return hr;
  ULONG selection = 0;
  if (HRESULT hr = eraser->get_SelectedBrowsers(&selection); FAILED(hr)) return hr;
  *on = (selection & browser) != 0;
  return S_OK;
}

HRESULT CNq2TraceEraserInterface::SetCleaningFlag(unsigned kind, bool on) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<INq2WebBrowserCleaner> eraser;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &eraser); FAILED(hr)) return hr;
  ULONG method = 0;
  if (HRESULT hr = eraser->get_CleaningMethod(&method); FAILED(hr)) return hr;
  // The method is read and written back whole, so the other kinds keep their setting: 3 with kind
  // 2 switched off becomes 1.
  return eraser->put_CleaningMethod(on ? method | kind : method & ~kind);
}

HRESULT CNq2TraceEraserInterface::IsCleaningFlagSet(unsigned kind, bool* on) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<INq2WebBrowserCleaner> eraser;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &eraser); FAILED(hr)) return hr;
  ULONG method = 0;
  if (HRESULT hr = eraser->get_CleaningMethod(&method); FAILED(hr)) return hr;
  *on = (method & kind) != 0;
  return S_OK;
}

HRESULT CNq2TraceEraserInterface::GetStatistics(std::list<TraceStatisticsPoint>* points) {
  if (!IsConnected()) return E_UNEXPECTED;
  CComPtr<INq2WebBrowserCleaner> eraser;
  if (HRESULT hr = GetFromHolder(m_holder.get(), &eraser); FAILED(hr)) return hr;
  CComBSTR bytes;
  if (HRESULT hr = eraser->GetStatistics(&bytes); FAILED(hr)) return hr;
  // Decoded into a local list first, so that a blob that fails halfway leaves the caller's points
  // untouched.
  std::list<TraceStatisticsPoint> read;
  if (HRESULT hr = ReadTraceStatistics(BlobBytes(bytes), bytes.ByteLength(), read); FAILED(hr)) return hr;
  *points = std::move(read);
  return S_OK;
}

// Expects one bit, not a mask: 3 matches no case and gives an empty name, which
// BuildCleanProgressText takes as "no browser".
QString CNq2TraceEraserInterface::BrowserNames(int browser) const {
  switch (browser) {
    case 1:
      return QString::fromStdU16String(Translate("Internet Explorer"));
    case 2:
      return QString::fromStdU16String(Translate("Firefox"));
    case 4:
      return QString::fromStdU16String(Translate("Opera"));
    case 8:
      return QString::fromStdU16String(Translate("Netscape"));
    default:
      return {};
  }
}

QString CNq2TraceEraserInterface::TraceKindName(int kind) const {
  switch (kind) {
    case 1:
      return QString::fromStdU16String(Translate("cache files"));
    case 2:
      return QString::fromStdU16String(Translate("cookies"));
    case 4:
      return QString::fromStdU16String(Translate("history "));
    case 8:
      return QString::fromStdU16String(Translate("Computer Browsing History"));
    case 16:
      return QString::fromStdU16String(Translate("Most Recent Used Files lists"));
    default:
      return {};
  }
}

QString CNq2TraceEraserInterface::BuildCleanProgressText(int browser, int kind, HRESULT result) const {
  const std::u16string b = BrowserNames(browser).toStdU16String();
  const std::u16string k = TraceKindName(kind).toStdU16String();
  // Only 0 counts as success, so a positive code such as S_FALSE also gets the error text. For
  // browser 2 and kind 2 the names filled in are "cookies" and "Firefox", the kind before the
  // browser.
  if (result == 0) return QString::fromStdU16String(WStringArg(WStringArg(Translate("Removing %1 %2"), k), b).Text());
  // The hint makes sense only for a named browser. Otherwise an empty text is still passed on
  // below, so that the fourth marker gets filled.
  const std::u16string close =
      b.empty() ? std::u16string() : Translate(" Please close your Internet Browser and try again");
  CFormatText text = WStringArg(Translate("While cleaning %1 %2 the error occured %3 %4."), k);
  text = WStringArg(text, b);
  // As a signed int a failure code is negative: 0x80070005 becomes -2147024891.
  text = FormatArgNumber(text, static_cast<int>(result));
  text = WStringArg(text, close);
  return QString::fromStdU16String(text.Text());
}

void CNq2TraceEraserInterface::OnStateCode(int32_t code) {
  switch (code) {
    case kTraceCleanStarted:
    case kTraceAnalysisStarted:
      emit Started();
      break;
    case kTraceCleanStopped:
    case kTraceAnalysisStopped:
      emit Stopped();
      break;
    case kTraceCleanFinished:
    case kTraceAnalysisFinished:
      // Finished is not emitted here, because EndOfRun has to read the results first. An analysis
      // ends the same way as a clean.
      EndOfRun();
      break;
    default:
      break;
  }
}

CNq2TraceEraserInterface::EFinalNeed CNq2TraceEraserInterface::FinalNeedAfterClean(
    const std::list<TraceResult>& results) {
  // Only what the clean found waits for the system: a step that found
  // nothing (or only counted) leaves nothing for a restart to finish.
  bool reboot = false, logoff = false;
  for (const auto& result : results) {
    if (result.countBefore == 0) continue;
    // Cache files, cookies and history call for a restart only with browser 1, Internet Explorer.
    // Five cookies found there set the flag; the same result for browser 2 sets neither.
    if (result.browser == 1 && (result.kind & (1 | 2 | 4))) reboot = true;
    // Browsing history and recent-file lists need a logoff whatever the browser field says.
    if (result.kind & (8 | 16)) logoff = true;
  }
  // A restart ends the session as well, so it wins when both are needed and the user is asked
  // once.
  return reboot ? EFinalNeed::Reboot : logoff ? EFinalNeed::LogOff : EFinalNeed::None;
}

void CNq2TraceEraserInterface::EndOfRun() {
  std::list<TraceResult> results;
  // Unreadable results count as none: the run still ends with Finished, but no restart or logoff
  // is asked for. The clear drops whatever a failed read left behind.
  if (FAILED(GetResults(&results))) results.clear();
  const EFinalNeed need = FinalNeedAfterClean(results);
  // Emitted after the need is worked out, so its receivers cannot affect it, and before the
  // request, so that the run's end is announced first.
  emit Finished();
  if (need == EFinalNeed::Reboot) {
    emit NeedReboot(QString::fromStdU16String(
        Translate("Reboot is required to finish removing personal information traces from your computer.")));
  } else if (need == EFinalNeed::LogOff) {
    emit NeedLogoff(QString::fromStdU16String(
        Translate("Logoff to finish removing personal information traces from your computer.")));
  }
}

void CNq2TraceEraserInterface::OnTraceCleanProgress(const TraceCleanProgressMessage& message) {
  emit Progress(BuildCleanProgressText(message.browser, message.kind, message.result),
                static_cast<int>(message.percent));
}

void CNq2TraceEraserInterface::OnTraceAnalyzeProgress(const TraceAnalyzeProgressMessage& message) {
  // The text is fixed, and only the percentage is taken from the message.
  emit Progress(QString::fromStdU16String(Translate("Analyzing")), static_cast<int>(message.percent));
}
