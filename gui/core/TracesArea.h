// ITracesController: what the privacy pages (erase traces, the file
// shredder, their options and charts, the left column's privacy and
// shredder buttons, the cookie options) ask of their area. The application
// object hands the area's controller out; a test puts its own in place while
// it lives. Called on the GUI thread only; a run started here reports back
// through the views (IView). A bool result says whether the eraser or the
// shredder took the work.
#pragma once

#include <QObject>
#include <cstdint>
#include <list>
#include <set>

#include "common/records/StateToolRecords.h"
#include "win/types.h"

class ITracesController : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual bool EraseTraces() = 0;
  virtual bool RescanTraces() = 0;
  virtual bool AnalyzeTraces() = 0;
  virtual bool FixTraceAdvice(CAllUsersBrowserAdvice advice) = 0;
  virtual void StopTraces() = 0;
  virtual bool ShredFiles() = 0;
  virtual void StopShredder() = 0;
  virtual void SetTraceOptions(uint32_t methods, uint32_t browsers) = 0;
  virtual void ResetTraceOptions() = 0;
  virtual void SetProtectSection(int section) = 0;
  // The shredder's file tree is read again (NeedRefreshShredderModel).
  virtual void RefreshShredderModel() = 0;
  // IView::EnableTraceErase and IView::EnableShredding on every view.
  virtual void EnableTraceErase(bool enable) = 0;
  virtual void EnableShredding(bool enable) = 0;

  // What the eraser and the shredder hold, for the pages that show it.
  virtual HRESULT GetTraceAdvice(CAllUsersBrowserAdvice* advice) = 0;
  virtual HRESULT GetTraceResults(std::list<TraceResult>* results) = 0;
  virtual HRESULT GetShredResults(std::list<ShredResult>* results) = 0;
  virtual HRESULT GetCookieWhitelist(std::set<cookie_whitelist>* whitelist) = 0;
  virtual HRESULT SetCookieWhitelist(const std::set<cookie_whitelist>& whitelist) = 0;

 signals:
  void NeedRefreshShredderModel();
};
