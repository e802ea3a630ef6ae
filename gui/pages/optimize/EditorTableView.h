// CEditorTableView: the optimise pane's drive table view. It keeps
// persistent editors open on chosen columns and rows (reopened after the
// model is re-read) and its right-click menu starts, stops or configures
// optimisation of the current drive through the controller.
#pragma once

#include <QTableView>
#include <list>

#include "common/translation/Translatable.h"
#include "gui/pages/optimize/OptimizeWidgetParts.h"

class QMenu;
enum OptimizeMode : int;

class CEditorTableView : public QTableView, public CTranslatable {
  Q_OBJECT

 public:
  explicit CEditorTableView(const COptimizeWidgetParts& parts, QWidget* parent = nullptr);
  ~CEditorTableView() override;

  QSize sizeHint() const override;

  // Each opens or closes the persistent editors of the editable, enabled
  // cells of a column or row; false with no model, a number out of range,
  // or (closing) one never opened. Closing removes every listing of it.
  bool OpenColumnEditors(int column);
  bool CloseColumnEditors(int column);
  bool OpenRowEditors(int row);
  bool CloseRowEditors(int row);
  // Closes and reopens the editors of every listed row and column and
  // sizes the rows to hold them; the lists stay as they are.
  void ReopenEditors();

  const std::list<int>& EditorColumns() const { return m_editorColumns; }
  const std::list<int>& EditorRows() const { return m_editorRows; }

  // The menu of the current drive as a right click shows it; null when
  // there is no current drive or the drive model does not hold it.
  QMenu* CreateDriveMenu(QWidget* parent);

 public slots:
  void OnEntireDrive();
  void OnStratify();
  void OnConsolidate();
  void OnDefragOnly();
  void OnMultiFile();
  void OnOffline();
  void OnQuickScan();
  void OnStop();
  void OnProperties();
  void ReShrinkRows();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Opens or closes the editors of the editable cells of one column
  // (`is_column`) or row, keeping `listed` as the operations say.
  bool OpenEditors(std::list<int>& listed, int number, bool is_column);
  bool CloseEditors(std::list<int>& listed, int number, bool is_column);
  bool InRange(int number, bool is_column) const;
  void SetEditors(int number, bool is_column, bool open);

  void Start(OptimizeMode mode);

  COptimizeWidgetParts m_parts;
  std::list<int> m_editorColumns;
  std::list<int> m_editorRows;
};
