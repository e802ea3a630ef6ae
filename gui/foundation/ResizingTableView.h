// The table of the tool pages' result lists: rows sized to their contents,
// no grid, no row header; a click on an item that has a check state but is
// not user-checkable toggles it; editors of the page's delegate kept open on
// whole columns or rows and reopened after the page refills its model.
#pragma once

#include <QList>
#include <QTableView>

class CResizingTableView : public QTableView {
  Q_OBJECT

 public:
  explicit CResizingTableView(QWidget* parent = nullptr);

  // Each opens or closes the editors of the editable, enabled cells of one
  // top-level column or row. False, and nothing done, without a model, for
  // a number past the model's, or when closing what was never opened.
  bool OpenPersistentEditors(int column);
  bool OpenRowEditors(int row);
  bool CloseColumnEditors(int column);
  bool CloseRowEditors(int row);
  // Closes and reopens every remembered editor and sizes the rows to hold
  // them; the pages call it after refilling their models.
  void RefreshPersistentEditors();

  // In the order of opening; opened twice is listed twice.
  const QList<int>& EditorColumns() const { return m_editorColumns; }
  const QList<int>& EditorRows() const { return m_editorRows; }

 public slots:
  void OnActivated(const QModelIndex& index);
  void ReShrinkRows();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  enum class Walk { Column, Row };
  // Opens or closes the editors along one column or row; the counts are
  // read again at each step.
  void WalkEditors(Walk walk, int number, bool open);

  QList<int> m_editorColumns;
  QList<int> m_editorRows;
};
