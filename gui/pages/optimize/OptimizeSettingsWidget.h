// The optimise pane's drive table: COptimizeSettingsWidget frames the
// table view over the drive model (sorted through a proxy, drawn by
// COptimizeViewDelegate), hands every selection change to the controller
// and keeps the header's widths and order in the program's settings. The
// Next Run column holds in every row an open CNextRunWidget, which shows
// the optimisation schedule's next run for its drive and offers "Modify".
#pragma once

#include <QFrame>
#include <QItemDelegate>
#include <QItemSelection>
#include <string>

#include "common/translation/Translatable.h"
#include "gui/pages/optimize/OptimizeWidgetParts.h"
#include "gui/panels/NextRunComboBox.h"

class CEditorTableView;
class COptimizeTableModel;
class COptimizeTableSortFilterModel;
class CScheduleInfo;

class CNextRunWidget : public CNextRunComboBox {
  Q_OBJECT

 public:
  CNextRunWidget(const COptimizeWidgetParts& parts, const std::u16string& drive_name, QWidget* parent = nullptr);

  // Whether the schedule optimises this widget's drive: an enabled schedule
  // whose optimise task is on, for all drives or for a list holding the name.
  bool IsDriveScheduled(const CScheduleInfo& schedule) const;
  const std::u16string& DriveName() const { return m_driveName; }

 public slots:
  void SetSchedule();
  void CheckForDateChange();
  void SetCurrentDrive(std::u16string drive_name);

 private:
  COptimizeWidgetParts m_parts;
  std::u16string m_driveName;
};

class CNextRunDelegate : public QItemDelegate, public CTranslatable {
  Q_OBJECT

 public:
  explicit CNextRunDelegate(const COptimizeWidgetParts& parts);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

 signals:
  void signSetSheduleUpdated();

 private:
  COptimizeWidgetParts m_parts;
};

class COptimizeViewDelegate : public QItemDelegate, public CTranslatable {
  Q_OBJECT

 public:
  explicit COptimizeViewDelegate(const COptimizeWidgetParts& parts, QObject* parent = nullptr);

  void SetDrawFocus(bool draw) { m_drawFocus = draw; }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

 signals:
  void itemActive();
  void signSetSheduleUpdated();

 protected:
  void drawFocus(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect) const override;

 private:
  CNextRunDelegate m_nextRun;
  bool m_drawFocus = true;
};

class COptimizeSettingsWidget : public QFrame, public CTranslatable {
  Q_OBJECT

 public:
  COptimizeSettingsWidget(const COptimizeWidgetParts& parts, bool group_panel, QWidget* parent = nullptr,
                          Qt::WindowFlags flags = {});
  ~COptimizeSettingsWidget() override;

  // -1 re-reads the drive list; bits 0x1..0x40 name the columns that
  // changed, DriveRunFinished (the next-run column) also rebuilds the
  // next-run editors, DriveSelectionChanged selects the current drive's row.
  void RefreshTable(int flags);

  CEditorTableView* TableView() const { return m_view; }
  COptimizeTableModel* TableModel() const { return m_model; }
  COptimizeTableSortFilterModel* Proxy() const { return m_proxy; }

 signals:
  void signSetSheduleUpdated();
  void SelectionChanged();

 public slots:
  void UpdateSelection(const QItemSelection& selected, const QItemSelection& deselected);
  void UpdateFromModel();
  void SetEnabled(bool enabled);
  void ChangeNextOptimize(int position);
  void setSheduleUpdated();
  void LoadSettings();
  void SaveSettings();

 private:
  COptimizeWidgetParts m_parts;
  CEditorTableView* m_view;
  COptimizeTableModel* m_model;
  COptimizeTableSortFilterModel* m_proxy;
  // Lives as long as the program: editors it made may outlive the widget
  // by a moment during teardown.
  COptimizeViewDelegate* m_delegate;
};
