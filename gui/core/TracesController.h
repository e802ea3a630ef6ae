// CTracesController: the privacy area's controller. It owns the trace
// eraser's and the file shredder's clients, writes the traces model of the
// application's model set and tells the views of every change; the
// application object connects both clients at start and hands the area to
// the pages.
#pragma once

#include <QString>
#include <functional>

#include "gui/clients/Nq2FileShredderInterface.h"
#include "gui/clients/Nq2TraceEraserInterface.h"
#include "gui/core/ControllerHosts.h"
#include "gui/core/RunNotices.h"
#include "gui/core/TracesArea.h"

class CFinalActionPrompt;
class QWidget;
class CModelEraseTraces;

// What the privacy area's controller asks of the application that owns it.
class ITracesHost : public IViewList,
                    public IModelSetOwner,
                    public IAgentOwner,
                    public ITrayProgress,
                    public ISupportDialog,
                    public IHealthUpdates,
                    public ITranslator {
 public:
  // The final actions a run asks for, and the window notices are shown over.
  virtual CFinalActionPrompt& FinalActionPrompt() = 0;
  virtual QWidget* GetMainWindow() const = 0;
};

class CTracesController : public ITracesController {
  Q_OBJECT

 public:
  explicit CTracesController(ITracesHost& host);

  CNq2TraceEraserInterface& TraceEraser() { return m_traceEraser; }
  CNq2FileShredderInterface& FileShredder() { return m_fileShredder; }

  bool EraseTraces() override;
  bool RescanTraces() override;
  bool AnalyzeTraces() override;
  bool FixTraceAdvice(CAllUsersBrowserAdvice advice) override;
  void StopTraces() override;
  bool ShredFiles() override;
  void StopShredder() override;
  void SetTraceOptions(uint32_t methods, uint32_t browsers) override;
  void ResetTraceOptions() override;
  void SetProtectSection(int section) override;
  void RefreshShredderModel() override;
  void EnableTraceErase(bool enable) override;
  void EnableShredding(bool enable) override;
  HRESULT GetTraceAdvice(CAllUsersBrowserAdvice* advice) override;
  HRESULT GetTraceResults(std::list<TraceResult>* results) override;
  HRESULT GetShredResults(std::list<ShredResult>* results) override;
  HRESULT GetCookieWhitelist(std::set<cookie_whitelist>* whitelist) override;
  HRESULT SetCookieWhitelist(const std::set<cookie_whitelist>& whitelist) override;

  // An analysis of the trace kinds and browsers named.
  bool AnalyzeTracesWith(bool history, bool mru, bool cache, bool cookies, bool browser_history, bool firefox,
                         bool explorer, bool netscape, bool opera);
  // The area's part of the first refresh and of the signal wiring.
  void RefreshTracesPane();
  void ConnectTraceEraserSignals();

 public slots:
  void OnUpdateProtectBrowserProgress(QString text, int percent);
  void OnProtectBrowserCompleted();
  void OnProtectBrowserStarted();
  void OnProtectBrowserStopped();
  void OnUpdateProtectShredderProgress(QString text, int percent);
  void OnProtectShredderCompleted();

 private:
  CModelEraseTraces& Model();
  QString Tr(const char* text) const;
  // True, after telling the user, when a browser of the mask (its bits as
  // the trace eraser numbers them) runs.
  bool RefuseWhileBrowsersRun(unsigned browsers, bool analysis);
  void CopyTraceOptions(unsigned methods, bool firefox, bool explorer, bool netscape, bool opera);
  // Prepares a trace run and starts it; undone when the eraser refuses.
  bool StartTraceRun(const std::function<HRESULT()>& start, int mode);
  void BroadcastProtectUpdate(unsigned flags, int section);
  void PrepareProtectRun(int section);
  void EndProtectRun(int section);
  void RefreshAvailableBrowsers();
  void RefreshEraseTracesHistory();

  ITracesHost& m_host;
  CNq2TraceEraserInterface m_traceEraser;
  CNq2FileShredderInterface m_fileShredder;
  CRunNotices m_traceNotices;
};
