/*
 * Builds the duplicates page and carries the user's choices to the drive model and the finder. The
 * drive table shows its model through a sorting proxy, so selections are mapped back to source
 * rows before the model hears of them. Change notices come in through UpdatePage, which rebuilds
 * the table, decides whether Advanced can be used and hands progress to the results pane. The
 * splitter and header layout are restored near the end of construction, once both are filled, and
 * written back by the destructor.
 */
#include "gui/pages/space/DuplicatesWidget.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QResizeEvent>
#include <QSettings>
#include <QVBoxLayout>

#include "gui/core/DuplicatesArea.h"
#include "gui/core/ModelDuplicatesFreeSpace.h"
#include "gui/core/ModelSet.h"
#include "gui/core/PlainMessageBox.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/ExtensionLists.h"
#include "gui/foundation/SidewaysScrollArea.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/pages/space/SelectiveDuplicateScanDialog.h"
#include "gui/pages/space/TempRecycleDelegate.h"
#include "gui/panels/HeaderSettings.h"

namespace {

constexpr int kTableMinimumHeight = 85;
constexpr int kFileTypeBoxWidth = 400;
constexpr int kDuplicatesButtonWidth = 100;
// The drive table's columns share the page's width less this margin in
// these parts of kShareTotal; the bar column has a fixed width.
constexpr int kWidthMargin = 207;
// On a page 757 wide, 550 is left after the margin, so the first column's part is 550 * 65 / 275 =
// 130.
constexpr int kShares[] = {65, 40, 60, 50, 40};
constexpr int kShareTotal = 275;
constexpr int kBarColumnWidth = 200;

// Loading and saving share these names; the splitter state goes under "Splitters/Duplicates
// Splitter". After a rename, a layout stored under the old name is no longer found.
const char* const kSplitterGroup = "Splitters";
const char* const kDuplicatesSplitterKey = "Duplicates Splitter";
const char* const kDuplicatesHeaderKey = "Duplicates";

// The two numbers belong to different schemes: category is the finder's own number, while defaults
// is the code passed to DefaultDuplicateExtensions. Pictures, for instance, are category 3 but
// take list 1.
struct FileTypeRow {
  const char* label;
  int category;
  int defaults;
  bool tick;
};
// In display order; categories 0 text, 1 videos, 2 music, 3 pictures, 4 other.
constexpr FileTypeRow kRows[] = {
    {"Text Documents", 0, 0, true}, {"Picture files", 3, 1, true}, {"Video files", 1, 3, true},
    {"Music files", 2, 4, true},    {"Other files", 4, 5, false},
};

}  // namespace

std::vector<std::u16string> DefaultDuplicateExtensions(int code) {
  switch (code) {
    case 0:
      return {u".txt", u".doc", u".docx", u".rtf", u".pdf", u".htm", u".html", u".wpd", u".wri"};
    case 1:
      return {u".bmp", u".jpg", u".gif", u".tif", u".jpeg", u".png"};
    case 2:
      return {u".exe", u".dll", u".ocx", u".sys", u".vbs", u".js", u".wsf", u".wsc", u".com"};
    case 3:
      return {u".avi", u".mpg", u".mov", u".mp4", u".mpeg", u".wmv", u".flv", u".swf"};
    case 4:
      return {u".mp3", u".wav", u".midi", u".aac", u".ogg", u".wma"};
    case 5:
      return {u".tmp"};
    default:
      return {};
  }
}

// The table must have its proxy before its selection model is connected, because setModel installs
// a new selection model. LoadSettings has to wait until the splitter holds both panes and the
// header has its columns.
CDuplicatesWidget::CDuplicatesWidget(const CRecycleWidgetParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext), m_parts(parts) {
  m_splitter = new QSplitter(this);
  m_splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  m_splitter->setOrientation(Qt::Vertical);
  m_splitter->setChildrenCollapsible(false);
  // The panes are resized once, when the handle is released, not continuously during the drag.
  m_splitter->setOpaqueResize(false);

  m_proxy = new CRecycleTableSortFilterModel(this);
  m_model = new CDuplicateTableModel(m_parts, this);
  m_table = new CResizingTableView(this);
  m_table->setAccessibleName(Tr("Drives"));
  m_proxy->setSourceModel(m_model);
  m_table->setModel(m_proxy);
  m_table->setItemDelegate(new CTempRecycleDelegate(CSpaceDriveTableModel::ColumnPercentFree, this));
  // The bar column is drawn by editors that stay open. A model reset closes them, which is why
  // RefreshView opens them again after each Reset.
  m_table->OpenPersistentEditors(CSpaceDriveTableModel::ColumnPercentFree);
  m_table->setSortingEnabled(true);
  m_table->setTabKeyNavigation(false);
  m_table->setShowGrid(false);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  // A plain click toggles one drive and leaves the others selected, so several can be chosen
  // without a modifier key.
  m_table->setSelectionMode(QAbstractItemView::MultiSelection);
  m_table->horizontalHeader()->setHighlightSections(false);
  m_table->sortByColumn(CSpaceDriveTableModel::ColumnName, Qt::AscendingOrder);
  m_table->setMinimumHeight(kTableMinimumHeight);

  m_fileTypes = new QGroupBox(Tr("Check for duplicates for the following file types"), this);
  m_fileTypes->setFixedWidth(kFileTypeBoxWidth);
  auto* grid = new QGridLayout(m_fileTypes);
  grid->setContentsMargins(10, 10, 10, 10);
  for (const FileTypeRow& type : kRows) {
    const QString text = QString::fromStdU16String(JoinExtensionList(DefaultDuplicateExtensions(type.defaults)));
    // The row receives the controller itself, the joined default extensions as text, its default
    // tick and the finder's category number.
    m_rows.push_back(new CRow(m_parts.duplicates, Tr(type.label), text, type.tick, type.category, grid, m_fileTypes));
  }

  auto* link = new CClickHereWidget(this);
  link->SetHelpKey(QStringLiteral("RecycleMainWidgetLearnMore"));
  m_advanced = new QPushButton(Tr("Advanced"), this);
  m_advanced->setMinimumWidth(kDuplicatesButtonWidth);
  connect(m_advanced, &QPushButton::clicked, this, &CDuplicatesWidget::PressAdvancedButton);

  m_selectAll = new QPushButton(Tr("Select All"), this);
  m_clearAll = new QPushButton(Tr("Clear All"), this);
  m_restore = new QPushButton(Tr("Restore Defaults"), this);
  for (QPushButton* button : {m_selectAll, m_clearAll, m_restore}) button->setMinimumWidth(kDuplicatesButtonWidth);
  // Each button is wired straight to all the rows, so the page needs no slot of its own.
  // qOverload<>() picks the versions without arguments; the checked flag that clicked carries is
  // dropped.
  for (CRow* row : m_rows) {
    connect(m_selectAll, &QPushButton::clicked, row, qOverload<>(&CRow::SetChecked));
    connect(m_clearAll, &QPushButton::clicked, row, qOverload<>(&CRow::SetUnchecked));
    connect(m_restore, &QPushButton::clicked, row, &CRow::RestoreDefaults);
  }

  auto* settings = new QWidget(m_splitter);
  auto* outer = new QVBoxLayout(settings);
  outer->setContentsMargins(1, 1, 1, 1);
  outer->setSpacing(6);
  outer->addWidget(m_table);
  auto* options = new QVBoxLayout;
  options->setContentsMargins(1, 1, 1, 1);
  auto* box_row = new QHBoxLayout;
  box_row->addWidget(m_fileTypes);
  box_row->addSpacing(40);
  // The buttons that set the box's ticks stand beside it, under Advanced,
  // as on the traces page: a row of them under the box would make the page
  // too tall for a small screen.
  auto* side = new QVBoxLayout;
  side->addSpacing(20);
  side->addWidget(m_advanced, 0, Qt::AlignHCenter);
  side->addSpacing(20);
  side->addWidget(link, 0, Qt::AlignHCenter);
  side->addStretch();
  side->addWidget(m_selectAll);
  side->addWidget(m_clearAll);
  side->addWidget(m_restore);
  box_row->addLayout(side);
  box_row->addStretch();
  options->addLayout(box_row);
  auto* spacer = new QHBoxLayout;
  spacer->addSpacing(50);
  spacer->addStretch();
  options->addLayout(spacer);
  options->addStretch();
  outer->addLayout(options);

  // Never shorter than the settings: a splitter that gave the results
  // their room would otherwise cut the buttons off until scrolled.
  auto* scroll = new CSidewaysScrollArea(settings);
  scroll->setFrameStyle(0);

  m_results = new CDuplicatesResultsWidget(m_parts, m_splitter);
  m_splitter->addWidget(scroll);
  // The results pane already entered the splitter through its parent argument. Adding it again
  // after the scroll area moves it to the end, which puts it at the bottom.
  m_splitter->addWidget(m_results);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_splitter);

  LoadSettings();
  connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CDuplicatesWidget::UpdateSelectionPreFilter);
  // Second half of the selection path: the table's change is translated by
  // UpdateSelectionPreFilter and only then reaches the model through this signal.
  connect(this, &CDuplicatesWidget::UpdateSelectionPostFilter, m_model, &CSpaceDriveTableModel::updateSelection);
  // Connected after setModel, so the view has dealt with the reset before the row heights are
  // adjusted.
  connect(m_proxy, &QAbstractItemModel::modelReset, m_table, &CResizingTableView::ReShrinkRows);
}

// The child widgets are deleted later, by the QWidget base, so the splitter and header can still
// be read here. The settings object must outlive the page.
CDuplicatesWidget::~CDuplicatesWidget() { SaveSettings(); }

// The indexes arrive in proxy order, which follows the current sort: with the names sorted in
// descending order, the first row shown may be the model's last. Passing them on unmapped would
// select the wrong drives.
void CDuplicatesWidget::UpdateSelectionPreFilter(const QItemSelection& selected, const QItemSelection& deselected) {
  emit UpdateSelectionPostFilter(MapSelectionToSource(*m_proxy, selected), MapSelectionToSource(*m_proxy, deselected));
}

void CDuplicatesWidget::UpdatePage(unsigned flags) {
  RefreshView(flags);
  if (flags & SpaceProgressChanged) m_results->UpdateProgress();
}

void CDuplicatesWidget::RefreshView(unsigned flags) {
  // The two table tests compare the whole value, not single bits, so flag 4 joined with a
  // selection bit does not rebuild the table. The test for Advanced below is a mask, and any one
  // of its bits is enough.
  if (flags == kEverythingChanged) {
    // A reset silently drops the view's selection, without a selectionChanged signal, so the
    // drives are selected again from the list the duplicates model keeps.
    m_model->Reset();
    if (const CModelDuplicatesFreeSpace* model = m_parts.models.DuplicatesFreeSpace())
      SelectListedDrives(m_table, *m_proxy, model->selectedDrives);
    m_table->RefreshPersistentEditors();
  } else if (flags == kDrivesChanged) {
    m_model->Reset();
    m_table->RefreshPersistentEditors();
  }
  if (flags & kSelectionOrCategoriesChanged) {
    const CModelDuplicatesFreeSpace* model = m_parts.models.DuplicatesFreeSpace();
    // Without a duplicates model nothing counts as busy, and the file types alone decide.
    m_advanced->setEnabled(CanSearchFolders() && !(model && model->IsBusy()));
  }
}

// True as soon as one category is both switched on and has at least one extension. A failed call
// counts as a category that cannot be searched. With only pictures on and their list empty, the
// answer is false.
bool CDuplicatesWidget::CanSearchFolders() const {
  IDuplicatesController* controller = &m_parts.duplicates;
  for (int category = 0; category < 5; ++category) {
    bool on = false;
    std::list<std::u16string> extensions;
    if (SUCCEEDED(controller->GetCategoryValue(&on, category)) && on &&
        SUCCEEDED(controller->GetCategoryExtensions(&extensions, category)) && !extensions.empty())
      return true;
  }
  return false;
}

// The results pane is not in the list, so this call leaves its table and buttons as they are.
void CDuplicatesWidget::EnableInput(bool enable) {
  for (QWidget* widget :
       std::initializer_list<QWidget*>{m_table, m_selectAll, m_clearAll, m_restore, m_fileTypes, m_advanced})
    widget->setEnabled(enable);
}

// Accepting starts a scan with all three lists, and the exclusions travel as arguments. Closing
// with a save request stores the two exclusion lists and drops the search list. If the first store
// fails the second is not tried, and one message covers either failure.
void CDuplicatesWidget::PressAdvancedButton() {
  CSelectiveDuplicateScanDialog dialog(
      {m_parts.duplicates, m_parts.settings, CDriveProxyFilter::DriveNamesFrom(*m_parts.models.Defrager())});
  const bool accepted = dialog.exec() == QDialog::Accepted;
  if (!accepted && !dialog.IsSaveRequested()) return;
  std::list<std::u16string> search;
  std::list<std::u16string> avoid;
  std::list<std::u16string> avoid_recursive;
  dialog.GetDirectoryLists(&search, &avoid, &avoid_recursive);
  IDuplicatesController& controller = m_parts.duplicates;
  if (accepted) {
    controller.ScanDuplicates(search, avoid, avoid_recursive);
    return;
  }
  // The user asked for the exclusions to be kept: say so when they were not.
  if (FAILED(controller.SetAvoidDirectories(avoid)) || FAILED(controller.SetAvoidDirectoriesRecursive(avoid_recursive)))
    ShowPlainMessageBox(QMessageBox::Warning, this, Tr("Scan For Duplicates - Selected Directories"),
                        Tr("The directories to exclude could not be saved."), QMessageBox::Ok);
}

void CDuplicatesWidget::ShowProgressPage(bool progress) { m_results->ShowProgressPage(progress); }
void CDuplicatesWidget::ShowDuplicateGroups() { m_results->ShowDuplicateGroups(); }
void CDuplicatesWidget::ShowCleanResults() { m_results->ShowCleanResults(); }

void CDuplicatesWidget::LoadSettings() {
  QSettings& settings = m_parts.settings;
  const QVariant splitter = settings.value(QStringLiteral("%1/%2").arg(kSplitterGroup, kDuplicatesSplitterKey));
  // A missing or unreadable value leaves the splitter at its initial sizes.
  if (splitter.isValid() && splitter.canConvert<QByteArray>()) m_splitter->restoreState(splitter.toByteArray());
  LoadHeaderState(m_parts.settings, m_table->horizontalHeader(), kDuplicatesHeaderKey);
}

void CDuplicatesWidget::SaveSettings() {
  QSettings& settings = m_parts.settings;
  settings.setValue(QStringLiteral("%1/%2").arg(kSplitterGroup, kDuplicatesSplitterKey), m_splitter->saveState());
  SaveHeaderState(m_parts.settings, m_table->horizontalHeader(), kDuplicatesHeaderKey);
}

void CDuplicatesWidget::showEvent(QShowEvent* event) {
  const QPixmap frame = LoadSkinPixmap(QStringLiteral("progress-bar-frame.png"));
  // Rows are counted on the proxy because the table's row numbers are proxy rows. Each gets the
  // height of the bar's frame image, again at every show.
  for (int row = 0; row < m_proxy->rowCount(); ++row) m_table->setRowHeight(row, frame.height());
  QWidget::showEvent(event);
}

void CDuplicatesWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ShareDriveColumns(m_table, width(), kWidthMargin, kShares, kShareTotal, kBarColumnWidth);
}
