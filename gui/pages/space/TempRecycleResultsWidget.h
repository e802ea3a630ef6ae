// The "Result" tab of the temporary-file page: the cleaner's advice with a
// check box per drive and Select All, Unselect All and Reclaim, or what the
// last clean-up freed and what it could not remove, with why; the totals
// and the free-space health word below the table.
// CTempRecycleProgressWidget wraps it with the run's progress bar.
#pragma once

#include <QListWidget>
#include <QPushButton>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ProcessProgressWidget.h"
#include "gui/foundation/ProcessResultsWidget.h"
#include "gui/foundation/ResizingTableView.h"
#include "gui/foundation/Translation.h"
#include "gui/pages/space/TempRecycleResultsModel.h"

class CModelFreeSpace;
class CModelSet;
class CTempRecycleAdviceModel;
class IFreeSpaceController;
class QSettings;

class CTempRecycleResultsWidget : public CProcessResultsWidget, public CTranslatable {
  Q_OBJECT

 public:
  // The free-space area's controller it drives, the models it shows and the
  // settings that keep the table's layout.
  CTempRecycleResultsWidget(IFreeSpaceController& freeSpace, const CModelSet& models, QSettings& settings,
                            bool wizard_mode, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CTempRecycleResultsWidget() override;

  void RefreshResults() override {}
  void ShowResults() override;
  void ShowAdvice() override;

  void UpdateButtonStates();
  void EnableButtons(bool enable);
  void UpdateStatusText();

  CResizingTableView* Table() const { return m_table; }
  CTempRecycleResultsModel* ResultsModel() const { return m_resultsModel; }
  QPushButton* SelectAllButton() const { return m_selectAll; }
  QPushButton* UnselectAllButton() const { return m_unselectAll; }
  QPushButton* ReclaimButton() const { return m_reclaim; }
  CAccLabel* StatusLabel() const { return m_statusLabel; }
  CAccLabel* ToReclaimLabel() const { return m_toReclaimLabel; }
  CAccLabel* SelectionLabel() const { return m_selectionLabel; }
  // What the last clean-up could not remove, each with its reason; hidden
  // when it removed everything.
  QListWidget* LeftList() const { return m_leftList; }

 public slots:
  void SelectAll();
  void UnselectAll();
  void RecountAdviceReclaim();
  void RecountResultReclaim();
  // What a clean-up left behind and why; empty when it left nothing.
  void LoadSettings();
  void SaveSettings();
  void OnFix();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowLeftBehind();
  CTempRecycleAdviceModel* AdviceModel() const;
  QString Tr(const char* source) const;
  void ShowModel(QAbstractItemModel* model);

  IFreeSpaceController& m_freeSpace;
  const CModelSet& m_models;
  QSettings& m_settings;
  bool m_wizardMode;
  bool m_shownOnce = false;
  QWidget* m_holder = nullptr;
  CResizingTableView* m_table = nullptr;
  CTempRecycleResultsModel* m_resultsModel = nullptr;
  QPushButton* m_selectAll = nullptr;
  QPushButton* m_unselectAll = nullptr;
  QPushButton* m_reclaim = nullptr;
  CAccLabel* m_statusLabel = nullptr;
  CAccLabel* m_toReclaimLabel = nullptr;
  CAccLabel* m_selectionLabel = nullptr;
  CAccLabel* m_leftLabel = nullptr;
  QListWidget* m_leftList = nullptr;
};

class CTempRecycleProgressWidget : public CProcessProgressWidget {
  Q_OBJECT

 public:
  CTempRecycleProgressWidget(IFreeSpaceController& freeSpace, const CModelFreeSpace& model,
                             CTempRecycleResultsWidget* owner, bool with_stop_button, bool compact,
                             QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  void RefreshProgress() override;
  void Stop() override;
  void ShowResults();
  void ShowAdvice();

 private:
  IFreeSpaceController& m_freeSpace;
  const CModelFreeSpace& m_model;
  CTempRecycleResultsWidget* m_owner;
};
