// The erase-traces choice as two masks: what to erase (the computer and
// browser options, bits that never overlap) and which browsers to clean.
// The browser options are cleared and disabled while no browser is chosen.
// One write through SetOptions, SelectAll or ClearAll reports once.
#pragma once

#include <QWidget>

#include "win/types.h"

class CEraseTracesBrowserOptionsGroup;
class CEraseTracesBrowserSelectionGroup;
class CEraseTracesComputerOptionsGroup;

class CEraseTracesOptionsWidget : public QWidget {
  Q_OBJECT

 public:
  explicit CEraseTracesOptionsWidget(DWORD availableBrowsers, QWidget* parent = nullptr);
  ~CEraseTracesOptionsWidget() override;

  DWORD Options() const;
  DWORD Browsers() const;
  // Nothing when both masks are already shown; else one report.
  void SetOptions(DWORD options, DWORD browsers);

  CEraseTracesBrowserOptionsGroup* BrowserOptions() const { return m_browserOptions; }
  CEraseTracesBrowserSelectionGroup* BrowserSelection() const { return m_browserSelection; }

 signals:
  void OptionsChanged(DWORD options, DWORD browsers);

 public slots:
  void SelectAll();
  void ClearAll();
  void OnComputerOptionsChanged();
  void OnBrowserOptionsChanged();
  void OnBrowserSelectionChanged(DWORD browsers);

 private:
  void EmitOptionsChanged();

  CEraseTracesComputerOptionsGroup* m_computerOptions = nullptr;
  CEraseTracesBrowserOptionsGroup* m_browserOptions = nullptr;
  CEraseTracesBrowserSelectionGroup* m_browserSelection = nullptr;
  bool m_updating = false;
};
