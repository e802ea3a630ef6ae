// CNq2TraceEraserInterface: the main program's client of the browser trace
// eraser, which the agent hosts. It chooses the browsers and the kinds of
// traces a run covers, reads and writes the cookie white list, reads the
// advice, results and statistics, sends back the advice the user kept,
// and raises NeedReboot or NeedLogoff after a clean that needs one to
// finish. Operations that test the connection give E_UNEXPECTED while
// there is none. Progress texts carry paths and browser data as plain
// text: whoever shows them in rich text escapes them.
#pragma once

#include <QString>

#include <list>
#include <memory>
#include <set>
#include <string>

#include "Nq2State.h"
#include "common/records/StateToolRecords.h"
#include "gui/clients/MarshalledInterface.h"
#include "gui/clients/NqStateBaseInterface.h"
#include "gui/foundation/Translation.h"

// The advice travels by value in queued signals and slots.
Q_DECLARE_METATYPE(CAllUsersBrowserAdvice)

class CNq2TraceEraserInterface : public CNqStateBaseInterface, public CTranslatable {
  Q_OBJECT

 public:
  using CHolder = CMarshalledInterface<INq2WebBrowserCleaner, &IID_INq2WebBrowserCleaner>;

  CNq2TraceEraserInterface();
  ~CNq2TraceEraserInterface() override;

  bool IsConnected() override { return m_holder != nullptr; }
  void ReleaseToolInterface() override { m_holder.reset(); }
  HRESULT Connect() override;
  HRESULT GetToolInterface(INQ2Tool** tool) override;

  HRESULT GetAdvice(CAllUsersBrowserAdvice* advice);
  HRESULT GetResults(std::list<TraceResult>* results);
  // The advice the user confirmed, cleaned at priority 2.
  HRESULT Fix(const CAllUsersBrowserAdvice& advice);
  HRESULT GetCookieWhitelist(std::set<cookie_whitelist>* whitelist);
  HRESULT SetCookieWhitelist(const std::set<cookie_whitelist>& whitelist);
  HRESULT GetAvailableBrowsers(unsigned* browsers);
  // Switching a browser on adds only its installed part while another
  // browser is installed; browsers no longer installed drop out.
  HRESULT SetBrowserSelected(unsigned browser, bool on);
  HRESULT IsBrowserSelected(unsigned browser, bool* on);
  HRESULT SetCleaningFlag(unsigned kind, bool on);
  HRESULT IsCleaningFlagSet(unsigned kind, bool* on);
  HRESULT GetStatistics(std::list<TraceStatisticsPoint>* points);

  HRESULT SelectInternetExplorer(bool on) { return SetBrowserSelected(1, on); }
  HRESULT SelectFirefox(bool on) { return SetBrowserSelected(2, on); }
  HRESULT SelectOpera(bool on) { return SetBrowserSelected(4, on); }
  HRESULT SelectNetscape(bool on) { return SetBrowserSelected(8, on); }
  HRESULT IsInternetExplorerSelected(bool* on) { return IsBrowserSelected(1, on); }
  HRESULT IsFirefoxSelected(bool* on) { return IsBrowserSelected(2, on); }
  HRESULT IsOperaSelected(bool* on) { return IsBrowserSelected(4, on); }
  HRESULT IsNetscapeSelected(bool* on) { return IsBrowserSelected(8, on); }
  HRESULT SetCleaningFlag1(bool on) { return SetCleaningFlag(1, on); }
  HRESULT SetCleaningFlag2(bool on) { return SetCleaningFlag(2, on); }
  HRESULT SetCleaningFlag4(bool on) { return SetCleaningFlag(4, on); }
  HRESULT SetCleaningFlag8(bool on) { return SetCleaningFlag(8, on); }
  HRESULT SetCleaningFlag16(bool on) { return SetCleaningFlag(16, on); }
  HRESULT IsCleaningFlag1Set(bool* on) { return IsCleaningFlagSet(1, on); }
  HRESULT IsCleaningFlag2Set(bool* on) { return IsCleaningFlagSet(2, on); }
  HRESULT IsCleaningFlag4Set(bool* on) { return IsCleaningFlagSet(4, on); }
  HRESULT IsCleaningFlag8Set(bool* on) { return IsCleaningFlagSet(8, on); }
  HRESULT IsCleaningFlag16Set(bool* on) { return IsCleaningFlagSet(16, on); }

  QString BrowserNames(int browser) const;
  QString TraceKindName(int kind) const;
  QString BuildCleanProgressText(int browser, int kind, HRESULT result) const;

  // What a clean's results leave for the system to finish: a reboot for
  // Internet Explorer's caches, cookies or history it found, a log-off for
  // the computer's histories it found; the reboot when both.
  enum class EFinalNeed { None, Reboot, LogOff };
  static EFinalNeed FinalNeedAfterClean(const std::list<TraceResult>& results);

 signals:
  void NeedReboot(QString message);
  void NeedLogoff(QString message);

 protected:
  void OnStateCode(int32_t code) override;
  void OnTraceCleanProgress(const TraceCleanProgressMessage& message) override;
  void OnTraceAnalyzeProgress(const TraceAnalyzeProgressMessage& message) override;

 private:
  void EndOfRun();

  // Present exactly while connected; calls without it fail with E_POINTER.
  std::unique_ptr<CHolder> m_holder;
};
