// The drive tables of the free-space pages: the temporary-file page's
// drives (CRecycleTableModel, over the free-space model) and the duplicate
// finder's drives (CDuplicateTableModel, over the duplicates model), and
// the sort proxy both pages put in front of them. The models keep no rows:
// every answer is read from the model the page hands them at the moment of
// the call, and a selection in the view goes to the controller, which changes
// the model's selected-drive list and tells the views.
#pragma once

#include <list>
#include <map>
#include <string>

#include <QItemSelection>
#include <QSortFilterProxyModel>

#include "gui/core/ModelFreeSpace.h"
#include "gui/core/Nq2TableModelBase.h"
#include "gui/foundation/Translation.h"
#include "gui/pages/space/RecycleWidgetParts.h"

// What the two drive tables have in common; the derived table says which
// model it reads and which controller operations its selection calls.
class CSpaceDriveTableModel : public CNq2TableModelBase, public CTranslatable {
  Q_OBJECT

 public:
  enum Column { ColumnName, ColumnType, ColumnStatus, ColumnSize, ColumnFree, ColumnPercentFree, ColumnCount };

  explicit CSpaceDriveTableModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  void Reset();

  // "Idle", "Analyzing", "Working", else "Invalid Status"; translated.
  QString DriveStatusText(int status) const;
  // Megabytes to the nearest tenth: "%1 GB" above 1024 MB, else "%1 MB"
  // (1024 gives "1024 MB", 1536 "1.5 GB"); no trailing zeros.
  QString DriveSizeText(double megabytes) const;

 public slots:
  // Each selected and deselected name cell (column 0) of this model's own
  // indexes goes to the controller; other columns are skipped.
  void updateSelection(const QItemSelection& selected, const QItemSelection& deselected);

 protected:
  virtual const std::map<std::u16string, FreeSpaceDrive>* Drives() const = 0;
  virtual const std::list<std::u16string>* SelectedDriveList() const = 0;
  virtual void SelectDrive(const std::u16string& root) = 0;
  virtual void DeselectDrive(const std::u16string& root) = 0;

 private:
  const FreeSpaceDrive* DriveAt(int row) const;
};

class CRecycleTableModel : public CSpaceDriveTableModel {
  Q_OBJECT

 public:
  explicit CRecycleTableModel(const CRecycleWidgetParts& parts, QObject* parent = nullptr)
      : CSpaceDriveTableModel(parent), m_parts(parts) {}

  // A copy kept for the page; no answer of the model reads it.
  void SetSelectedDrives(const std::list<std::u16string>& drives) { m_selectedDrives = drives; }
  const std::list<std::u16string>& SelectedDrives() const { return m_selectedDrives; }

 protected:
  const std::map<std::u16string, FreeSpaceDrive>* Drives() const override;
  const std::list<std::u16string>* SelectedDriveList() const override;
  void SelectDrive(const std::u16string& root) override;
  void DeselectDrive(const std::u16string& root) override;

 private:
  CRecycleWidgetParts m_parts;
  std::list<std::u16string> m_selectedDrives;
};

class CDuplicateTableModel : public CSpaceDriveTableModel {
  Q_OBJECT

 public:
  explicit CDuplicateTableModel(const CRecycleWidgetParts& parts, QObject* parent = nullptr)
      : CSpaceDriveTableModel(parent), m_parts(parts) {}

 protected:
  const std::map<std::u16string, FreeSpaceDrive>* Drives() const override;
  const std::list<std::u16string>* SelectedDriveList() const override;
  void SelectDrive(const std::u16string& root) override;
  void DeselectDrive(const std::u16string& root) override;

 private:
  CRecycleWidgetParts m_parts;
};

// Sorts by the source's Qt::UserRole value: texts in the user's locale,
// everything else as numbers (the "% Free" column by the exact fraction).
class CRecycleTableSortFilterModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit CRecycleTableSortFilterModel(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

class QTableView;

// What both drive tables' pages do with their view: a proxy selection as
// one-cell ranges of the drive model; the rows whose drive the list names
// selected; the five text columns sharing the width less `margin` in parts
// of `total`, the bar column at its width or what the view shows beside
// them where that is less.
QItemSelection MapSelectionToSource(const QSortFilterProxyModel& proxy, const QItemSelection& selection);
void SelectListedDrives(QTableView* view, const QSortFilterProxyModel& proxy, const std::list<std::u16string>& drives);
void ShareDriveColumns(QTableView* view, int width, int margin, const int (&shares)[5], int total, int bar_width);
