// The cluster map's colour legend and its find-file flow
// (ColorLegendWidget.h).
#include "gui/pages/optimize/ColorLegendWidget.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "gui/core/ModelSet.h"
#include "gui/core/OptimizeArea.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WStringArg.h"
#include "gui/foundation/WindowPlacement.h"
#include "gui/foundation/WrappingRowLayout.h"
#include "gui/pages/optimize/BitmapColorTable.h"
#include "gui/pages/optimize/LegendColorDlg.h"
#include "gui/pages/optimize/VolumeBitmapWidget.h"
#include "gui/panels/FindFileDialog.h"
#include "win/sysinfo.h"

namespace {

struct Place {
  int row;
  int column;
  int kind;
};

// Swatches at even columns, each kind's text right of it.
constexpr Place kPlaces[] = {
    {1, 0, BlockRarelyModified},
    {1, 2, BlockOccasionallyModified},
    {1, 4, BlockRecentlyModified},
    {1, 6, BlockMetadata},
    {1, 8, BlockMft},
    {1, 10, BlockFreeSpace},
    {2, 0, BlockDirectory},
    {2, 2, BlockBoot},
    {2, 4, BlockExcluded},
    {2, 6, BlockUsed},
    {2, 8, BlockMftZone},
};
// The order the swatches are built in.
constexpr std::pair<int, int> kSwatchOrder[] = {{1, 0}, {1, 2}, {1, 4},  {1, 6}, {2, 0}, {2, 2},
                                                {2, 4}, {2, 6}, {1, 10}, {2, 8}, {1, 8}};
const QSize kSwatchSize(12, 12);
constexpr int kLegendHeight = 40;
constexpr LANGID kPrimaryLanguageMask = 0x3FF;
constexpr LANGID kLangJapanese = 0x11;
constexpr int kJapaneseNoteHeight = 30;
constexpr int kButtonHeight = 20;
constexpr int kNoteGap = 15;

CColorLegendWidget::FilePicker& Picker() {
  static CColorLegendWidget::FilePicker picker;
  return picker;
}

}  // namespace

void CColorLegendWidget::SetFilePicker(FilePicker picker) { Picker() = std::move(picker); }

int CColorLegendWidget::KindAt(int row, int column) {
  for (const Place& place : kPlaces)
    if (place.row == row && place.column == column) return place.kind;
  return BlockNoClusters;
}

CColorLegendWidget::CColorLegendWidget(const COptimizeWidgetParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext), m_parts(parts) {
  auto text = [this](const char* source) { return WStringToQString(TranslateString(*this, source)); };
  m_legendGrid = new QGridLayout;
  m_legendGrid->setSpacing(4);
  m_legendGrid->setContentsMargins(4, 4, 4, 4);
  m_propertiesButton = new QPushButton(text("Properties..."));
  m_findButton = new QPushButton(text("Find..."));
  // One line: beside the swatches where the row has room for it, else on a
  // line of its own below them.
  m_note = new CAccLabel(text("<b>Fragmented blocks are outlined</b>"));
  if ((GetUserDefaultLangID() & kPrimaryLanguageMask) == kLangJapanese) {
    m_note->setMinimumHeight(kJapaneseNoteHeight);
  } else {
    // At least the usual height, and as tall as the skin's padding round
    // the text needs: a larger font widens the row rather than cutting
    // the buttons' texts.
    for (QPushButton* button : {m_propertiesButton, m_findButton}) {
      button->setMinimumHeight(kButtonHeight);
      button->setSizePolicy(button->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    }
  }
  for (const Place& place : kPlaces) AddLabel(text(BitmapBlockKindText(place.kind)), place.row, place.column + 1);
  BuildSwatches();

  auto* buttons = new QVBoxLayout;
  buttons->setContentsMargins(2, 2, 2, 2);
  buttons->setSpacing(2);
  buttons->addWidget(m_propertiesButton);
  buttons->addWidget(m_findButton);
  auto* row = new CWrappingRowLayout(this);
  row->setSpacing(0);
  row->setContentsMargins(0, 0, 0, 0);
  row->AddLayout(buttons);
  row->AddLayout(m_legendGrid);
  row->AddWidget(m_note, {}, kNoteGap);
  // As tall as its lines at the width it gets: a fixed height would be the
  // one-line height and leave the note's own line out.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

  connect(m_propertiesButton, &QPushButton::clicked, this, &CColorLegendWidget::LaunchColorDialog);
  connect(m_findButton, &QPushButton::clicked, this, &CColorLegendWidget::LaunchFindDialog);
}

CColorLegendWidget::~CColorLegendWidget() = default;

QSize CColorLegendWidget::sizeHint() const {
  // The buttons one above the other decide the height when they need more.
  return QSize(-1, std::max(kLegendHeight, layout() ? layout()->sizeHint().height() : 0));
}

int CColorLegendWidget::heightForWidth(int width) const {
  // Taller where the note goes on below the swatches.
  return std::max(kLegendHeight, QWidget::heightForWidth(width));
}

void CColorLegendWidget::AddLabel(const QString& text, int row, int column) {
  m_legendGrid->addWidget(new CAccLabel(text), row, column, 1, 1);
}

void CColorLegendWidget::AddSwatch(int row, int column) {
  const BitmapColorTable colors(true);
  // The swatch built before stays no longer: it would show the old colour
  // wherever the new one is smaller or transparent.
  if (QLayoutItem* old = m_legendGrid->itemAtPosition(row, column)) {
    QWidget* widget = old->widget();
    m_legendGrid->removeItem(old);
    delete old;
    delete widget;
  }
  auto* swatch = new CAccLabel;
  swatch->setPixmap(CVolumeBitmapWidget::MakeLegendSwatch(kSwatchSize, colors.ColorOf(KindAt(row, column))));
  m_legendGrid->addWidget(swatch, row, column, 1, 1);
}

void CColorLegendWidget::BuildSwatches() {
  for (const auto& [row, column] : kSwatchOrder) AddSwatch(row, column);
}

void CColorLegendWidget::EnableInput(bool enabled) { m_propertiesButton->setEnabled(enabled); }

void CColorLegendWidget::LaunchColorDialog() {
  {
    CLegendColorDlg dialog(m_parts, PlacementMainWindow());
    dialog.exec();
  }
  BuildSwatches();
}

void CColorLegendWidget::LaunchFindDialog() {
  const CModelDefrager* model = m_parts.models.Defrager();
  if (!model || !model->currentDrive) return;
  const DriveEntry* entry = model->FindDrive(*model->currentDrive);
  if (!entry) return;
  auto text = [this](const char* source) { return WStringToQString(TranslateString(*this, source)); };
  const QString root = WStringToQString(entry->Name);
  const std::u16string volume = entry->volumeGuid;
  const bool ntfs = entry->EngineFileSystem.compare(QLatin1String("NTFS"), Qt::CaseInsensitive) == 0;

  QString path;
  for (;;) {
    path = Picker() ? Picker()(this, text("Find File"), root)
                    : CFindFileDialog::GetOpenFileName(this, text("Find File"), root);
    if (path.isEmpty() || path.startsWith(root, Qt::CaseSensitive)) break;
    const QMessageBox::StandardButton again = QMessageBox::question(
        this, text("The selected file is not in the current displayed drive"),
        text("The Selected File %1 is not in the current displayed drive %2, would you like to try a different file")
            .arg(path, root),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (again != QMessageBox::Yes) break;
  }
  if (path.isEmpty() || !path.startsWith(root, Qt::CaseSensitive)) return;

  IOptimizeController& controller = m_parts.optimize;
  std::set<uint32_t> cells;
  const HRESULT found = controller.GetFileExtents(volume, path.toStdU16String(), &cells);
  const std::vector<uint32_t> selected(cells.begin(), cells.end());
  const std::u16string file = path.toStdU16String();
  const QString title = text("Calvorix");
  if (FAILED(found)) {
    controller.SetFoundFile(volume, selected, file);
    QMessageBox::information(this, title, text("Unable to access file."), QMessageBox::Ok);
  } else if (selected.empty()) {
    controller.SetFoundFile(volume, {}, file);
    QMessageBox::information(this, title,
                             ntfs ? text("File is resident inside the Master File Table (MFT) and can not be "
                                         "displayed in the disk map.")
                                  : text("File is empty"),
                             QMessageBox::Ok);
  } else {
    controller.SetFoundFile(volume, selected, file);
  }
}
