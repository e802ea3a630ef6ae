// CBrowserResultsWidget: the erase-traces result page. One table shows
// either the eraser's advice, checkable, from which the user erases, or
// the outcome of the last erase run. The full form adds Select All,
// Unselect All, Erase Traces and the counters; the status-only form (the
// cleanup wizard's) has the status line and the table alone.
#pragma once

#include <QPushButton>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ProcessResultsWidget.h"
#include "gui/foundation/ResizingTableView.h"
#include "gui/foundation/Translation.h"

class CBrowserAdviceModel;
class CBrowserResultsModel;
class CModelSet;
class ITracesController;
class QSettings;

class CBrowserResultsWidget : public CProcessResultsWidget, public CTranslatable {
  Q_OBJECT

 public:
  // The privacy area's controller it drives, the models it shows and the
  // settings that keep the table's layout.
  CBrowserResultsWidget(ITracesController& traces, const CModelSet& models, QSettings& settings, bool status_only,
                        QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CBrowserResultsWidget() override;

  void RefreshResults() override;
  void ShowResults() override;
  void ShowAdvice() override;
  void UpdateStatusText();
  void EnableButtons(bool enable);
  // Shows or hides the note that the table holds only the caller's own
  // traces (the eraser lists and erases other users' traces for
  // administrators alone); set at construction from the caller's rights.
  void SetLimitedToOwnTraces(bool limited);

  bool ShowsAdvice() const;
  CResizingTableView* Table() const { return m_table; }
  CBrowserResultsModel* ResultsModel() const { return m_resultsModel; }
  CAccLabel* StatusLine() const { return m_statusLine; }
  CAccLabel* LimitedNote() const { return m_limitedNote; }
  CAccLabel* TotalLine() const { return m_total; }
  CAccLabel* SelectedLine() const { return m_selected; }
  QPushButton* SelectAllButton() const { return m_selectAll; }
  QPushButton* UnselectAllButton() const { return m_unselectAll; }
  QPushButton* EraseButton() const { return m_erase; }

 public slots:
  void SelectAll();
  void UnselectAll();
  void DoErase();
  void RecountAdviceTraces();
  void RecountResultTraces();
  void LoadSettings();
  void SaveSettings();

 private:
  QString Tr(const char* text) const { return QString::fromStdU16String(Translate(text)); }
  void ShowModel(QAbstractItemModel* model);
  void SetAllChecked(bool checked);
  CBrowserAdviceModel* Advice() const;

  ITracesController& m_traces;
  const CModelSet& m_models;
  QSettings& m_settings;
  bool m_statusOnly = false;
  CResizingTableView* m_table = nullptr;
  QWidget* m_container = nullptr;
  CBrowserResultsModel* m_resultsModel = nullptr;
  CAccLabel* m_statusLine = nullptr;
  CAccLabel* m_limitedNote = nullptr;
  CAccLabel* m_total = nullptr;
  CAccLabel* m_selected = nullptr;
  QPushButton* m_selectAll = nullptr;
  QPushButton* m_unselectAll = nullptr;
  QPushButton* m_erase = nullptr;
  int m_erasedTotal = 0;
};
