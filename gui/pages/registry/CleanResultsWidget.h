// CCleanResultsWidget: the registry cleaner's result page. It shows the
// summary of the last run (analysis, clean, roll-back or stop) and the
// findings table, where after an analysis the user picks the findings to
// clean and starts the clean. The compact form (the optimiser wizard's)
// has no selection controls and no "Clean".
#pragma once

#include <QPushButton>
#include <QTableView>

#include "gui/core/CleanRunSummary.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ProcessResultsWidget.h"
#include "gui/foundation/Translation.h"

class CCleanRegistryAdviceModel;
class CCleanRegistryAdviceSortFilterModel;
class CModelSet;
class IRegistryController;
class QSettings;

class CCleanResultsWidget : public CProcessResultsWidget, public CTranslatable {
  Q_OBJECT

 public:
  // The registry area's controller it drives, the models it shows and the
  // settings that keep the table's layout.
  CCleanResultsWidget(IRegistryController& registry, const CModelSet& models, QSettings& settings, bool compact,
                      QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CCleanResultsWidget() override;

  void RefreshResults() override;
  void SetSummary(const CCleanRunSummary& summary);
  void UpdateStatus();

  const CCleanRunSummary& Summary() const { return m_summary; }
  CAccLabel* Heading() const { return m_heading; }
  CAccLabel* StatusLine() const { return m_statusLine; }
  CAccLabel* SelectedLine() const { return m_selectedLine; }
  QTableView* Table() const { return m_table; }
  QPushButton* SelectAllButton() const { return m_selectAll; }
  QPushButton* UnselectAllButton() const { return m_unselectAll; }
  QPushButton* CleanButton() const { return m_clean; }

 public slots:
  void OnDetails();
  void OnLog();
  void PressSelectAll();
  void PressUnselectAll();
  void UpdateButtonsAndStatus();
  void LoadSettings();
  void SaveSettings();
  void OnDoClean();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QString Text(const char* source) const;
  CCleanRegistryAdviceModel* Findings() const;

  IRegistryController& m_registry;
  const CModelSet& m_models;
  QSettings& m_settings;
  bool m_compact = false;
  CAccLabel* m_heading = nullptr;
  CCleanRunSummary m_summary;
  QTableView* m_table = nullptr;
  CCleanRegistryAdviceSortFilterModel* m_proxy = nullptr;
  QPushButton* m_selectAll = nullptr;
  QPushButton* m_unselectAll = nullptr;
  CAccLabel* m_statusLine = nullptr;
  CAccLabel* m_selectedLine = nullptr;
  QPushButton* m_clean = nullptr;
  bool m_rowsResized = false;
};
