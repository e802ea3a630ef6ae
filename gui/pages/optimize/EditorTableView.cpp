// The drive table view (EditorTableView.h).
#include "gui/pages/optimize/EditorTableView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <algorithm>
#include <memory>

#include "gui/core/ModelSet.h"
#include "gui/core/OptimizeArea.h"
#include "gui/foundation/Translation.h"

// Shows the drives in a table whose chosen rows and columns keep their cell editors open, and
// turns menu choices into calls on the optimise area. The open and close calls share one path: a
// range check, a change to one of two lists, then a walk over the cells. ReopenEditors replays
// those lists. The context menu is built afresh from the current drive's entry, and its mode
// actions all end in Start. Anything that alters row heights must be followed by a geometry
// update, because sizeHint adds up the actual heights.
CEditorTableView::CEditorTableView(const COptimizeWidgetParts& parts, QWidget* parent)
    : QTableView(parent), CTranslatable(kProgramTranslationContext), m_parts(parts) {
  setShowGrid(false);
  verticalHeader()->hide();
  // Tab leaves the table; the arrows move within it (and change the drive).
  setTabKeyNavigation(false);
  // The sideways scroll bar comes and goes with the columns' width.
  connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateGeometry(); });
}

CEditorTableView::~CEditorTableView() = default;

namespace {

// The rows the table shows whole before it scrolls: a machine's usual
// drives.
constexpr int kRowsShownWhole = 4;
// A floor for the height, but the whole of the width: sizeHint returns 256 however wide the
// columns are, since they can scroll sideways.
constexpr QSize kSmallestHint(256, 100);

}  // namespace

QSize CEditorTableView::sizeHint() const {
  // The header and the first rows whole, editors and all: a table only
  // just too short for its drives shows a scroll bar and cuts the last
  // row's box.
  int height = 2 * frameWidth() + (horizontalHeader()->isHidden() ? 0 : horizontalHeader()->sizeHint().height());
  // Without a model no rows count and the floor of 100 applies. With six drives only the first
  // four are added up: a frame of 1, a header of 20 and rows of 30 give 2 + 20 + 120 = 142.
  const int rows = model() ? std::min(model()->rowCount(), kRowsShownWhole) : 0;
  for (int row = 0; row < rows; ++row) height += rowHeight(row);
  // On a narrow page the columns scroll sideways, under the rows.
  if (horizontalScrollBar()->maximum() > 0) height += horizontalScrollBar()->sizeHint().height();
  return QSize(kSmallestHint.width(), std::max(kSmallestHint.height(), height));
}

// The model is tested first, so a view without one answers false before any count is read.
// SetEditors relies on this check having passed.
bool CEditorTableView::InRange(int number, bool is_column) const {
  return model() && number >= 0 && number < (is_column ? model()->columnCount() : model()->rowCount());
}

// Uses the model unchecked, so callers must pass InRange first. For a column the walk goes down
// its rows, for a row across its columns.
void CEditorTableView::SetEditors(int number, bool is_column, bool open) {
  const int cells = is_column ? model()->rowCount() : model()->columnCount();
  for (int cell = 0; cell < cells; ++cell) {
    const QModelIndex index = is_column ? model()->index(cell, number) : model()->index(number, cell);
    const Qt::ItemFlags flags = model()->flags(index);
    // A cell needs both flags; read-only or disabled cells are passed over, so a listed row may
    // hold fewer editors than it has cells.
    if (!(flags & Qt::ItemIsEditable) || !(flags & Qt::ItemIsEnabled)) continue;
    if (open)
      openPersistentEditor(index);
    else
      closePersistentEditor(index);
  }
}

// The number is appended even when it is already listed: opening column 2 twice leaves 2, 2 in the
// list.
bool CEditorTableView::OpenEditors(std::list<int>& listed, int number, bool is_column) {
  if (!InRange(number, is_column)) return false;
  SetEditors(number, is_column, true);
  listed.push_back(number);
  return true;
}

// One close undoes any number of opens: with 2, 2 listed, the first close of 2 drops both entries
// and a second returns false. A number now out of range is refused before the list is touched, so
// it stays listed.
bool CEditorTableView::CloseEditors(std::list<int>& listed, int number, bool is_column) {
  if (!InRange(number, is_column) || std::find(listed.begin(), listed.end(), number) == listed.end()) return false;
  listed.remove(number);
  SetEditors(number, is_column, false);
  return true;
}

bool CEditorTableView::OpenColumnEditors(int column) { return OpenEditors(m_editorColumns, column, true); }
bool CEditorTableView::CloseColumnEditors(int column) { return CloseEditors(m_editorColumns, column, true); }
bool CEditorTableView::OpenRowEditors(int row) { return OpenEditors(m_editorRows, row, false); }
bool CEditorTableView::CloseRowEditors(int row) { return CloseEditors(m_editorRows, row, false); }

void CEditorTableView::ReopenEditors() {
  // Copies, because closing and opening edit the member lists during the loops, and because the
  // copies restore the original order and repeats. With 1, 1, 5 listed and three rows, the loops
  // leave 5, 1, 1.
  const std::list<int> rows = m_editorRows, columns = m_editorColumns;
  // Everything is closed before anything is opened. A listed row and column share a cell, and
  // closing the column after reopening the row would take away the row's editor there.
  for (int row : rows) CloseRowEditors(row);
  for (int column : columns) CloseColumnEditors(column);
  for (int row : rows) OpenRowEditors(row);
  for (int column : columns) OpenColumnEditors(column);
  // An entry beyond the model's current size could be neither closed nor
  // opened; it stays listed, once per listing, as before.
  m_editorRows = rows;
  m_editorColumns = columns;
  // Rows sized before the editors came back hold them once sized again.
  ReShrinkRows();
}

// The caller owns the returned menu and may delete it before the parent goes.
QMenu* CEditorTableView::CreateDriveMenu(QWidget* parent) {
  const CModelDefrager* drives = m_parts.models.Defrager();
  if (!drives || !drives->currentDrive) return nullptr;
  const auto found = drives->drives.find(*drives->currentDrive);
  if (found == drives->drives.end()) return nullptr;
  const DriveEntry& drive = found->second;

  auto menu = std::make_unique<QMenu>(parent);
  // Each action is a child of the menu, so those not added below are still freed with it.
  auto action = [&](const char* text, void (CEditorTableView::*slot)()) {
    QAction* made = new QAction(QString::fromStdU16String(Translate(text)), menu.get());
    connect(made, &QAction::triggered, this, slot);
    return made;
  };
  QAction* properties = action("Properties", &CEditorTableView::OnProperties);
  QAction* stratify = action("Stratify", &CEditorTableView::OnStratify);
  QAction* consolidate = action("Consolidate Free Space", &CEditorTableView::OnConsolidate);
  QAction* defrag_only = action("Defrag Only", &CEditorTableView::OnDefragOnly);
  QAction* selected = action("Selected Files", &CEditorTableView::OnMultiFile);
  QAction* offline = action("Offline", &CEditorTableView::OnOffline);
  QAction* stop = action("Stop", &CEditorTableView::OnStop);
  QAction* analyze = action("Analyze", &CEditorTableView::OnQuickScan);
  // A busy drive gets only Stop and Properties. An idle one gets the starting actions and no Stop.
  if (drive.activity != ActivityIdle) {
    menu->addAction(stop);
  } else {
    menu->addAction(stratify);
    menu->addAction(consolidate);
    menu->addAction(defrag_only);
    menu->addSeparator();
    menu->addAction(selected);
    menu->addSeparator();
    // The separator belongs to Offline and is left out together with it.
    if (IsSupportedFileSystem(drive)) {
      menu->addAction(offline);
      menu->addSeparator();
    }
    menu->addAction(analyze);
  }
  menu->addAction(properties);
  return menu.release();
}

// exec returns only once the menu has closed, so the chosen slot has run before the menu is
// deleted. Without a usable current drive no menu appears.
void CEditorTableView::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu(CreateDriveMenu(this));
  if (menu) menu->exec(event->globalPos());
}

void CEditorTableView::Start(OptimizeMode mode) { m_parts.optimize.OptimizeStart(mode); }

void CEditorTableView::OnEntireDrive() { Start(OptimizeEntireDrive); }
void CEditorTableView::OnStratify() { Start(OptimizeStratify); }
void CEditorTableView::OnConsolidate() { Start(OptimizeConsolidateFreeSpace); }
void CEditorTableView::OnDefragOnly() { Start(OptimizeDefragOnly); }
void CEditorTableView::OnMultiFile() { Start(OptimizeSelectedFiles); }
void CEditorTableView::OnOffline() { Start(OptimizeOffline); }
void CEditorTableView::OnQuickScan() { Start(OptimizeAnalyze); }

void CEditorTableView::OnStop() { m_parts.optimize.OptimizeStop(); }

void CEditorTableView::OnProperties() { m_parts.optimize.ShowDriveProperties(); }

// Rows are sized first, since updateGeometry makes the layout ask sizeHint again and that reads
// the new heights.
void CEditorTableView::ReShrinkRows() {
  resizeRowsToContents();
  updateGeometry();
}
