// The colour legend dialog (LegendColorDlg.h).
#include "gui/pages/optimize/LegendColorDlg.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <utility>

#include "gui/core/OptimizeArea.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/GridRows.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WStringArg.h"
#include "gui/foundation/Win32ErrorText.h"
#include "gui/foundation/WindowPlacement.h"
#include "gui/pages/optimize/VolumeBitmapWidget.h"
#include "win/errors.h"

namespace {

// The kinds the rows edit, top to bottom; the background (13) has no row.
constexpr int kRowKinds[CLegendColorDlg::kRows] = {
    BlockRarelyModified,
    BlockOccasionallyModified,
    BlockRecentlyModified,
    BlockDirectory,
    BlockBoot,
    BlockExcluded,
    BlockFreeSpace,
    BlockMft,
    BlockMftZone,
    BlockMetadata,
    BlockUsed,
    BlockUnknown,
};
const QSize kSampleSize(10, 10);
const QSize kTableMinimum(160, 244);

// One chooser shared by all dialogs, created on first use. While it is empty, the standard colour
// dialog is used.
CLegendColorDlg::ColorChooser& Chooser() {
  static CLegendColorDlg::ColorChooser chooser;
  return chooser;
}

}  // namespace

// Takes effect for dialogs already open too, as the chooser is looked up at each colour change. An
// empty function brings back the standard dialog.
void CLegendColorDlg::SetColorChooser(ColorChooser chooser) { Chooser() = std::move(chooser); }

// The range is tested before the array is read: row 0 gives BlockRarelyModified, while -1 and 12
// give BlockNoClusters.
int CLegendColorDlg::RowKind(int row) { return row >= 0 && row < kRows ? kRowKinds[row] : BlockNoClusters; }

CLegendColorDlg::CLegendColorDlg(const COptimizeWidgetParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), CTranslatable(kProgramTranslationContext), m_parts(parts), m_colors(true) {
  auto text = [this](const char* source) { return WStringToQString(TranslateString(*this, source)); };
  // The widgets are created without a parent; setLayout below hands them to the dialog, which then
  // deletes them.
  m_table = new QTableWidget(kRows, 3);
  m_table->setAccessibleName(text("Colors"));
  m_change = new QPushButton(text("Change Color"));
  m_defaults = new QPushButton(text("Restore Defaults"));
  m_ok = new QPushButton(text("Ok"));
  m_cancel = new QPushButton(text("Cancel"));
  m_help = new CClickHereWidget;
  setWindowTitle(text("Bitmap Properties"));
  m_help->SetHelpKey(QStringLiteral("CLegendColorDlg"));

  m_table->horizontalHeader()->hide();
  m_table->horizontalHeader()->setStretchLastSection(true);
  m_table->verticalHeader()->hide();
  m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  m_table->setShowGrid(false);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setSelectionMode(QAbstractItemView::SingleSelection);
  // Selects row 0 across its three columns, so "Change Color" has a row to work on as soon as the
  // dialog opens.
  m_table->setRangeSelected(QTableWidgetSelectionRange(0, 0, 0, 2), true);
  m_table->setMinimumSize(kTableMinimum);

  auto* grid = new QGridLayout;
  AddGridLabelRow(grid, text("Color Legend"), 0, 0, 1, 4);
  grid->addWidget(m_help, 1, 3);
  grid->addWidget(m_table, 2, 0, 3, 3);
  grid->addWidget(m_change, 2, 3);
  // The spare height goes to row 3, beside the table that spans rows 2 to 4. This keeps "Change
  // Color" at the table's top and "Restore Defaults" at its bottom.
  grid->setRowStretch(3, 10);
  grid->addWidget(m_defaults, 4, 3);
  grid->addWidget(new CAccLabel(text("Fragmented files have a darker outline")), 5, 0);
  grid->addWidget(m_ok, 7, 2);
  grid->addWidget(m_cancel, 7, 3);
  setLayout(grid);

  // "Ok" leads to Save and not straight to accept, because a failed write must keep the dialog
  // open.
  connect(m_ok, &QPushButton::clicked, this, &CLegendColorDlg::Save);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_change, &QPushButton::clicked, this, &CLegendColorDlg::ChangeSelectedColor);
  connect(m_defaults, &QPushButton::clicked, this, &CLegendColorDlg::RestoreDefaults);
  // Uses the row that was clicked, without going through the selection.
  connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { ChangeColorRow(row); });

  // The rows are filled before the dialog is fitted, since filling them resizes the table's
  // columns and rows.
  FillRows();
  FitDialogToScreen(this, false, true);
}

// Rebuilds all rows from the working copy, so colours not yet saved are shown as well. setItem
// takes ownership of the new item and deletes the one it replaces, so pointers to table items do
// not survive this call.
void CLegendColorDlg::FillRows() {
  for (int row = 0; row < kRows; ++row) {
    const int kind = RowKind(row);
    const QColor color = m_colors.ColorOf(kind);
    const QString name = WStringToQString(TranslateString(*this, BitmapBlockKindText(kind)));
    // Columns 0 and 1 show the same colour and differ only in the image's last flag.
    m_table->setItem(
        row, 0,
        new QTableWidgetItem(QIcon(CVolumeBitmapWidget::MakeFramedCellImage(kSampleSize, color, false)), QString()));
    m_table->setItem(
        row, 1,
        new QTableWidgetItem(QIcon(CVolumeBitmapWidget::MakeFramedCellImage(kSampleSize, color, true)), QString()));
    m_table->setItem(row, 2, new QTableWidgetItem(name));
  }
  m_table->resizeColumnsToContents();
  m_table->resizeRowsToContents();
}

// Changes the working copy only; the registry is written in Save. Both callers in the dialog pass
// a row taken from the table itself.
void CLegendColorDlg::ChangeColorRow(int row) {
  const int kind = RowKind(row);
  const QColor current = m_colors.ColorOf(kind);
  const QColor chosen = Chooser() ? Chooser()(current, this) : QColorDialog::getColor(current, this);
  // A cancelled choice leaves the copy and the table as they were.
  if (!chosen.isValid()) return;
  m_colors.SetColor(kind, chosen);
  FillRows();
}

void CLegendColorDlg::ChangeSelectedColor() {
  const QList<QTableWidgetSelectionRange> ranges = m_table->selectedRanges();
  // Single selection of whole rows leaves at most one range, so its top row is the selected row.
  // With nothing selected the button does nothing.
  if (!ranges.isEmpty()) ChangeColorRow(ranges.first().topRow());
}

// Replaces the working copy alone: "Cancel" still drops the defaults, and "Ok" is needed to store
// them.
void CLegendColorDlg::RestoreDefaults() {
  m_colors.LoadDefaults();
  FillRows();
}

void CLegendColorDlg::Save() {
  if (const LSTATUS saved = m_colors.SaveToRegistry(); saved != ERROR_SUCCESS) {
    // Closing as if saved would lose the user's colours without a word.
    QMessageBox::warning(this, WStringToQString(TranslateString(*this, "Calvorix")),
                         WStringToQString(TranslateString(*this, "The colors could not be saved: %1"))
                             .arg(Win32ErrorText(static_cast<DWORD>(saved))),
                         QMessageBox::Ok);
    // The chosen colours remain in m_colors, so "Ok" can be pressed again.
    return;
  }
  // Reached only after a successful write; neither "Cancel" nor a failed save refreshes the map.
  m_parts.optimize.RefreshCurrentDriveMap();
  accept();
}
