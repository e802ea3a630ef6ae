// The duplicate-file page: the drives to search, the five file-type rows
// with Select All / Clear All / Restore Defaults, and below a splitter the
// finder's progress, groups or clean-up results. The page keeps no search
// options of its own: every choice is written through to the finder or the
// duplicates model at once. The free-space pane forwards the controller's
// notifications to it and switches it between running and idle.
#pragma once

#include <QGroupBox>
#include <QPushButton>
#include <QSplitter>
#include <QWidget>

#include <list>

#include "gui/foundation/ResizingTableView.h"
#include "gui/foundation/Translation.h"
#include "gui/pages/space/DuplicatesResultsWidget.h"
#include "gui/pages/space/RecycleTableModel.h"
#include "gui/pages/space/Row.h"

// The built-in extension lists: 0 text documents, 1 pictures, 2 programs,
// 3 videos, 4 music, 5 other; any other code gives an empty list.
std::vector<std::u16string> DefaultDuplicateExtensions(int code);

class CDuplicatesWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  static constexpr unsigned kDrivesChanged = 4;
  static constexpr unsigned kSelectionOrCategoriesChanged = SpaceSelectionChanged | SpaceCategoriesChanged;
  static constexpr unsigned kEverythingChanged = SpaceDrivesChanged;

  explicit CDuplicatesWidget(const CRecycleWidgetParts& parts, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CDuplicatesWidget() override;

  // Every change notice of the duplicates area: the table as RefreshView
  // says, then the progress bar on a progress change.
  void UpdatePage(unsigned flags);
  // Flags -1 rebuild the drive table and select the model's drives again,
  // flags 4 rebuild the table only; a drive or file-type change decides
  // whether "Advanced" can be used.
  void RefreshView(unsigned flags);
  void ShowProgressPage(bool progress);
  void ShowDuplicateGroups();
  void ShowCleanResults();

  CResizingTableView* DriveTable() const { return m_table; }
  QPushButton* AdvancedButton() const { return m_advanced; }
  QPushButton* SelectAllButton() const { return m_selectAll; }
  QPushButton* ClearAllButton() const { return m_clearAll; }
  QPushButton* RestoreButton() const { return m_restore; }
  const std::list<CRow*>& Rows() const { return m_rows; }
  CDuplicatesResultsWidget* Results() const { return m_results; }
  QSplitter* Splitter() const { return m_splitter; }

 signals:
  void UpdateSelectionPostFilter(const QItemSelection& selected, const QItemSelection& deselected);

 public slots:
  void UpdateSelectionPreFilter(const QItemSelection& selected, const QItemSelection& deselected);
  void EnableInput(bool enable);
  void EnableInput() { EnableInput(true); }
  void LoadSettings();
  void SaveSettings();
  // The folder search dialog: a scan of its folders, or its exclusions
  // stored in the finder, or nothing.
  void PressAdvancedButton();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QString Tr(const char* text) const { return QString::fromStdU16String(Translate(text)); }
  bool CanSearchFolders() const;

  CRecycleWidgetParts m_parts;
  CRecycleTableSortFilterModel* m_proxy = nullptr;
  CDuplicateTableModel* m_model = nullptr;
  CResizingTableView* m_table = nullptr;
  CDuplicatesResultsWidget* m_results = nullptr;
  QSplitter* m_splitter = nullptr;
  QGroupBox* m_fileTypes = nullptr;
  QPushButton* m_advanced = nullptr;
  std::list<CRow*> m_rows;
  QPushButton* m_selectAll = nullptr;
  QPushButton* m_clearAll = nullptr;
  QPushButton* m_restore = nullptr;
};
