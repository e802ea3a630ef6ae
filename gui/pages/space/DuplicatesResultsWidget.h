// The lower pane of the duplicates page: the progress bar while the finder
// scans or deletes, else a table of the groups found (where the user marks
// the copies to delete) or of the last clean-up's per-file outcome, with
// the mark buttons, the space figures and "Remove Duplicates".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ProgressBar.h"
#include "gui/foundation/Translation.h"
#include "gui/pages/space/RecycleDuplicatesModel.h"
#include "gui/pages/space/RecycleWidgetParts.h"

struct DuplicateCleanResultRow {
  std::u16string path;
  std::u16string name;
  std::u16string folder;
  uint64_t size = 0;
  std::u16string result;  // the system's text for the file's result code
};

class CDuplicatesResultsModel : public QAbstractTableModel, public CTranslatable {
  Q_OBJECT

 public:
  explicit CDuplicatesResultsModel(QObject* parent = nullptr);

  void SetResults(const std::vector<DuplicateCleanResultRow>& rows);
  const std::vector<DuplicateCleanResultRow>& Rows() const { return m_rows; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 private:
  std::vector<DuplicateCleanResultRow> m_rows;
};

// The name and folder a path is shown with: its long form (the path itself
// when that cannot be had) split after its last backslash.
void SplitShownPath(const std::u16string& path, std::u16string& folder, std::u16string& name);

class CDuplicatesResultsWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CDuplicatesResultsWidget(const CRecycleWidgetParts& parts, QWidget* parent = nullptr);
  ~CDuplicatesResultsWidget() override;

  void ShowProgressPage(bool progress);
  void ShowDuplicateGroups();
  void ShowCleanResults();
  void UpdateProgress();

  CRecycleDuplicatesModel* GroupsModel() const { return m_groups; }
  CDuplicatesResultsModel* ResultsModel() const { return m_results; }
  QTableView* Table() const { return m_table; }
  QStackedWidget* Stack() const { return m_stack; }
  CProgressBar* Progress() const { return m_progress; }
  QPushButton* SelectButton() const { return m_select; }
  QPushButton* UnselectButton() const { return m_unselect; }
  QPushButton* RemoveButton() const { return m_remove; }
  CAccLabel* SpaceLabel() const { return m_spaceLabel; }
  CAccLabel* SelectedLabel() const { return m_selectedLabel; }

 public slots:
  void UpdateResultModel();
  void PressSelectAll();
  void PressUnselectAll();
  void LoadSettings();
  void SaveSettings();
  void OnDoClean();

 private:
  void UpdateButtons();
  void ShowModel(QAbstractItemModel* model);
  QString Tr(const char* source) const;

  CRecycleWidgetParts m_parts;

  CRecycleDuplicatesModel* m_groups = nullptr;
  CDuplicatesResultsModel* m_results = nullptr;
  QTabWidget* m_tabs = nullptr;
  QStackedWidget* m_stack = nullptr;
  QWidget* m_tablePage = nullptr;
  QTableView* m_table = nullptr;
  CProgressBar* m_progress = nullptr;
  QPushButton* m_select = nullptr;
  QPushButton* m_unselect = nullptr;
  CAccLabel* m_spaceLabel = nullptr;
  CAccLabel* m_selectedLabel = nullptr;
  QPushButton* m_remove = nullptr;
};
