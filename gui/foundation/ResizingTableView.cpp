/*
 * Keeps a delegate's editors open along whole columns and rows of a table and remembers their
 * numbers, so that they can be rebuilt after the model changes. The open and close calls check the
 * number against the model, update the two lists and leave the cells to WalkEditors.
 * RefreshPersistentEditors runs them again from copies of those lists. Separately, a click reaches
 * OnActivated, which writes the flipped check state to the model.
 */
#include "gui/foundation/ResizingTableView.h"

#include <QHeaderView>

namespace {

bool EditableAndEnabled(const QModelIndex& index) {
  const Qt::ItemFlags flags = index.flags();
  return flags.testFlag(Qt::ItemIsEditable) && flags.testFlag(Qt::ItemIsEnabled);
}

}  // namespace

CResizingTableView::CResizingTableView(QWidget* parent) : QTableView(parent) {
  verticalHeader()->hide();
  setShowGrid(false);
  // Tab leaves the table; the arrows move within it.
  setTabKeyNavigation(false);
  connect(this, &QAbstractItemView::clicked, this, &CResizingTableView::OnActivated);
}

void CResizingTableView::showEvent(QShowEvent* event) {
  QTableView::showEvent(event);
  resizeRowsToContents();
}

void CResizingTableView::ReShrinkRows() { resizeRowsToContents(); }

void CResizingTableView::OnActivated(const QModelIndex& index) {
  QAbstractItemModel* items = model();
  if (items == nullptr) return;
  const QVariant state = items->data(index, Qt::CheckStateRole);
  if (!state.isValid()) return;
  // User-checkable items are toggled by Qt itself.
  const Qt::ItemFlags flags = items->flags(index);
  // Toggling a user-checkable item here as well would undo Qt's own toggle.
  if (flags.testFlag(Qt::ItemIsUserCheckable) || !flags.testFlag(Qt::ItemIsEnabled)) return;
  // A partially checked item becomes checked, like an unchecked one.
  const int toggled = state.toInt() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
  items->setData(index, toggled, Qt::CheckStateRole);
}

void CResizingTableView::WalkEditors(Walk walk, int number, bool open) {
  QAbstractItemModel* items = model();
  for (int step = 0; items != nullptr; ++step) {
    const int length = walk == Walk::Column ? items->rowCount() : items->columnCount();
    if (step >= length) break;
    const QModelIndex cell = walk == Walk::Column ? items->index(step, number) : items->index(number, step);
    if (!EditableAndEnabled(cell)) continue;
    if (open)
      openPersistentEditor(cell);
    else
      closePersistentEditor(cell);
  }
}

bool CResizingTableView::OpenPersistentEditors(int column) {
  if (model() == nullptr || column >= model()->columnCount()) return false;
  WalkEditors(Walk::Column, column, true);
  m_editorColumns.append(column);
  return true;
}

bool CResizingTableView::OpenRowEditors(int row) {
  if (model() == nullptr || row >= model()->rowCount()) return false;
  WalkEditors(Walk::Row, row, true);
  m_editorRows.append(row);
  return true;
}

bool CResizingTableView::CloseColumnEditors(int column) {
  if (model() == nullptr || column >= model()->columnCount() || !m_editorColumns.contains(column)) return false;
  // Drops every entry of the number, so one close undoes repeated opens.
  m_editorColumns.removeAll(column);
  WalkEditors(Walk::Column, column, false);
  return true;
}

bool CResizingTableView::CloseRowEditors(int row) {
  if (model() == nullptr || row >= model()->rowCount() || !m_editorRows.contains(row)) return false;
  m_editorRows.removeAll(row);
  WalkEditors(Walk::Row, row, false);
  return true;
}

void CResizingTableView::RefreshPersistentEditors() {
  // Copies, since closing empties the members. With columns {2, 2} the first close removes both
  // entries, the second returns false, and the two opens restore {2, 2}.
  const QList<int> rows = m_editorRows;
  const QList<int> columns = m_editorColumns;
  for (int row : rows) CloseRowEditors(row);
  for (int column : columns) CloseColumnEditors(column);
  // Opening starts only after all closing: a column closed later would take the editors of
  // reopened rows where they cross.
  for (int row : rows) OpenRowEditors(row);
  for (int column : columns) OpenPersistentEditors(column);
  // The rows were sized when the model was refilled, before its editors
  // came back: sized again, each holds its editors.
  resizeRowsToContents();
}
