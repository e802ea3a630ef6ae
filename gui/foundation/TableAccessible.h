// A table view as a screen reader reads it: its column (and row) headers
// and its cells, a cell that holds an editor widget (a drive's Next Run
// box) with that widget as its child, read as what it is; a cell focused
// only while the view itself has the focus, so that a reader hears one
// focused object, not the view's current cell beside the control that has
// the focus. Qt's own table object is not public, so every table of the
// program gets this one (InstallReaderAccess installs it).
#pragma once

#include <QAccessibleWidget>
#include <QMap>
#include <tuple>

class QTableView;
class QWidget;

class CTableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit CTableAccessible(QTableView* view);
  ~CTableAccessible() override;

  QTableView* View() const;

  // QAccessibleInterface: headers first (the corner, then the column
  // headers, when shown), then the cells row by row, each row led by its
  // row header when shown, as Qt numbers them in its focus events.
  QAccessible::State state() const override;
  QAccessibleInterface* child(int index) const override;
  int childCount() const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* focusChild() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  // QAccessibleTableInterface
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override;
  int selectedCellCount() const override;
  QList<QAccessibleInterface*> selectedCells() const override;
  QString columnDescription(int column) const override;
  QString rowDescription(int row) const override;
  int selectedColumnCount() const override { return int(selectedColumns().size()); }
  int selectedRowCount() const override { return int(selectedRows().size()); }
  int columnCount() const override;
  int rowCount() const override;
  QList<int> selectedColumns() const override;
  QList<int> selectedRows() const override;
  bool isColumnSelected(int column) const override;
  bool isRowSelected(int row) const override;
  bool selectRow(int row) override;
  bool selectColumn(int column) override;
  bool unselectRow(int row) override;
  bool unselectColumn(int column) override;
  void modelChange(QAccessibleTableModelChangeEvent* event) override;

  // Region kinds, as the cells know them.
  enum class Region { Cell, ColumnHeader, RowHeader, Corner };
  QAccessibleInterface* CellAt(Region region, int row, int column) const;

 private:
  bool ColumnHeaderShown() const;
  bool RowHeaderShown() const;
  // Forgets every cell made so far (the model changed under them).
  void ForgetCells();

  mutable QMap<std::tuple<int, int, int>, QAccessible::Id> m_parts;
};

// The table cell that holds `widget` as its editor, or null where it is no
// editor of a table's cell.
QAccessibleInterface* CellHoldingEditor(const QWidget* widget);
