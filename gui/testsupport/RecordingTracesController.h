// The privacy area's recording stand-in: while it lives,
// GetTracesController() returns it. Operations are only recorded; what the
// eraser and the shredder hold, and the start buttons' states for the views,
// come from the controller it stands in for, when there is one.
#pragma once

#include "gui/core/TracesArea.h"
#include "gui/testsupport/AreaControllers.h"
#include "gui/testsupport/CallRecorder.h"

class CRecordingTracesController : public ITracesController, public CCallRecorder {
  Q_OBJECT

 public:
  // Records into `shared`'s log when given.
  explicit CRecordingTracesController(CCallRecorder* shared = nullptr);
  ~CRecordingTracesController() override;

  // The request of the last FixTraceAdvice call.
  const CAllUsersBrowserAdvice& LastTraceAdvice() const { return m_lastTraceAdvice; }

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

 private:
  // The controller in place before this one, which answers the queries.
  ITracesController* m_answering = nullptr;
  // The stand-in to put back at the end (null: the application's).
  ITracesController* m_previous = nullptr;
  CAllUsersBrowserAdvice m_lastTraceAdvice;
};
