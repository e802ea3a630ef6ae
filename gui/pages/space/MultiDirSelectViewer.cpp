// The folders of a selective duplicate scan (see MultiDirSelectViewer.h).
#include "gui/pages/space/MultiDirSelectViewer.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QSettings>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/TextMeasure.h"
#include "gui/panels/HeaderSettings.h"

namespace {

constexpr int kDirSelectButtonWidth = 78;
constexpr int kTableMinimumWidth = 245;
constexpr int kMinimumSection = 80;
constexpr int kDirSelectMinimumWidth = 735;
// Serves twice: as the key handed to the header state helpers, and as the name of the folder array
// inside the kSelectionsGroup group. With another text here, an array stored before would not be
// found again.
const char* const kSettingsKey = "Duplicates Advanced Dialog";
const char* const kSelectionsGroup = "Selections";
// One entry per folder: a folder name may hold any character but "\0".
const char* const kPathKey = "path";

}  // namespace

// Builds the widgets, lays them out and connects them. The table starts empty; the stored folders
// come in when LoadSettings is called. `settings` is held by reference, so it must outlive the
// viewer.
CMultiDirSelectViewer::CMultiDirSelectViewer(QSettings& settings, CDriveProxyFilter::DriveNames driveNames,
                                             QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext), m_settings(settings) {
  setWindowTitle(TranslatedQString(*this, "Select drives to search"));
  m_tree = new CFolderTreeView(this, std::move(driveNames));
  m_tree->setAccessibleName(TranslatedQString(*this, "Folders"));

  m_add = new QPushButton(TranslatedQString(*this, "Add ->"), this);
  m_remove = new QPushButton(TranslatedQString(*this, "<- Remove"), this);
  m_clear = new QPushButton(TranslatedQString(*this, "Clear All"), this);
  // Nothing is picked or listed yet, so no button has anything to act on. The selection slots,
  // OnAdd and LoadSettings enable them as that changes.
  for (QPushButton* button : {m_add, m_remove, m_clear}) button->setEnabled(false);
  // Wider than the column was drawn for where the skin's padding and the
  // host's font need it.
  FitButtonColumn({m_add, m_remove, m_clear}, kDirSelectButtonWidth);
  auto* buttons = new QVBoxLayout;
  // This stretching spacer and its twin at the end share the spare height, which keeps the buttons
  // in the middle of the column.
  buttons->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  buttons->addWidget(m_add);
  buttons->addWidget(m_remove);
  buttons->addItem(new QSpacerItem(0, m_add->minimumHeight(), QSizePolicy::Fixed, QSizePolicy::Fixed));
  buttons->addWidget(m_clear);
  buttons->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

  m_table = new QTableWidget(0, 1, this);
  m_table->setAccessibleName(TranslatedQString(*this, "Search inside directories"));
  m_table->setHorizontalHeaderLabels({TranslatedQString(*this, "Name")});
  m_table->verticalHeader()->hide();
  m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  m_table->setShowGrid(false);
  m_table->setMinimumWidth(kTableMinimumWidth);
  m_table->setWordWrap(false);
  // Without edit triggers a double click opens no editor and is left to OnRemove. Single selection
  // of whole rows fits OnRemove, which takes out just the current row.
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setSelectionMode(QAbstractItemView::SingleSelection);
  QHeaderView* header = m_table->horizontalHeader();
  header->setMinimumSectionSize(kMinimumSection);
  header->setHighlightSections(false);
  header->setSectionsClickable(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  // The table has a single column, so stretching the last one makes the folders fill the width.
  header->setStretchLastSection(true);

  auto* grid = new QGridLayout(this);
  grid->addWidget(new CAccLabel(TranslatedQString(*this, "Search inside directories"), this), 0, 2,
                  Qt::AlignLeft | Qt::AlignBottom);
  grid->addWidget(m_tree, 1, 0);
  grid->addLayout(buttons, 1, 1);
  grid->addWidget(m_table, 1, 2);

  // These connections hang on the selection models the views have now. A later setModel() on the
  // tree would give it a new selection model, and the slot would no longer be called.
  connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CMultiDirSelectViewer::OnTreeSelectionChanged);
  connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CMultiDirSelectViewer::OnTableSelectionChanged);
  connect(m_add, &QPushButton::clicked, this, &CMultiDirSelectViewer::OnAdd);
  connect(m_remove, &QPushButton::clicked, this, &CMultiDirSelectViewer::OnRemove);
  connect(m_clear, &QPushButton::clicked, this, &CMultiDirSelectViewer::OnClear);
  // Double clicks share the buttons' slots; Qt drops the signal arguments that the slots do not
  // take. They arrive even while a button is disabled, which is why OnAdd checks its button first.
  connect(m_tree, &QTreeView::doubleClicked, this, &CMultiDirSelectViewer::OnAdd);
  connect(m_table, &QTableWidget::cellDoubleClicked, this, &CMultiDirSelectViewer::OnRemove);

  adjustSize();
  setGeometry(0, 0, 600, 400);
  ResizeTreeColumns();
  // The 600 set above is below this minimum, so Qt widens the viewer to 735 at once.
  setMinimumWidth(kDirSelectMinimumWidth);
}

// The table itself is the store of the chosen folders: OnAdd looks for duplicates and SaveSettings
// writes the list through this method.
QStringList CMultiDirSelectViewer::SelectedDirectories() const {
  QStringList folders;
  for (int row = 0; row < m_table->rowCount(); ++row)
    if (const QTableWidgetItem* item = m_table->item(row, 0)) folders << item->text();
  return folders;
}

// Fills the table and nothing more: the button states and HasItems are left to the callers. The
// table takes ownership of the item.
void CMultiDirSelectViewer::InsertRow(int row, const QString& path) {
  m_table->insertRow(row);
  m_table->setItem(row, 0, new QTableWidgetItem(path));
  m_table->resizeRowToContents(row);
}

// Asks the tree alone. A folder that is already in the table can still enable the button; OnAdd
// then keeps it from being listed twice.
void CMultiDirSelectViewer::EnableAddByRule() { m_add->setEnabled(m_tree->CanPickCurrent()); }

// Puts the tree's current folder on top of the table unless the same text, letter case included,
// is already there. HasItems goes out even when nothing was added, so it reports the present state
// rather than a change.
void CMultiDirSelectViewer::OnAdd() {
  if (m_add->isEnabled()) {
    const QString path = m_tree->CurrentFolder();
    if (!SelectedDirectories().contains(path, Qt::CaseSensitive)) {
      InsertRow(0, path);
      m_clear->setEnabled(true);
      // The folder just added need not be offered again. The next tree selection, removal or
      // clearing applies the rule anew.
      m_add->setEnabled(false);
    }
  }
  emit HasItems(m_table->rowCount() > 0);
}

void CMultiDirSelectViewer::OnRemove() {
  // The current row is -1 when there is none; the table then stays as it is, but the rule and the
  // signal still follow.
  const int row = m_table->currentRow();
  if (row >= 0) m_table->removeRow(row);
  // The folder taken out may still be selected in the tree, where it can now be added again.
  EnableAddByRule();
  emit HasItems(m_table->rowCount() > 0);
}

void CMultiDirSelectViewer::OnClear() {
  m_table->setRowCount(0);
  m_clear->setEnabled(false);
  EnableAddByRule();
  emit HasItems(false);
}

void CMultiDirSelectViewer::OnTreeSelectionChanged(const QItemSelection&, const QItemSelection&) { EnableAddByRule(); }

void CMultiDirSelectViewer::OnTableSelectionChanged(const QItemSelection& selected, const QItemSelection&) {
  m_remove->setEnabled(!selected.isEmpty());
  m_clear->setEnabled(!selected.isEmpty());
}

void CMultiDirSelectViewer::ResizeTreeColumns() { m_tree->ResizeTreeColumns(); }

void CMultiDirSelectViewer::LoadSettings() {
  LoadHeaderState(m_settings, m_table->horizontalHeader(), kSettingsKey);
  QSettings& settings = m_settings;
  settings.beginGroup(QLatin1String(kSelectionsGroup));
  const int count = settings.beginReadArray(QLatin1String(kSettingsKey));
  QStringList folders;
  for (int i = 0; i < count; ++i) {
    settings.setArrayIndex(i);
    const QVariant value = settings.value(QLatin1String(kPathKey));
    // Entries that are missing, empty or not text are skipped: three stored entries, one of them
    // empty, give two rows.
    if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) folders << value.toString();
  }
  // The array and the group are closed in the reverse order of their opening: QSettings keeps them
  // as a stack, and one left open would prefix every later key of this shared object.
  settings.endArray();
  settings.endGroup();
  // With nothing stored no signal is sent. If entries were stored but all were skipped,
  // HasItems(false) is sent below.
  if (count == 0) return;
  // Shown in the stored order, so that opening and closing keeps it.
  for (const QString& folder : folders) InsertRow(m_table->rowCount(), folder);
  m_clear->setEnabled(!folders.isEmpty());
  emit HasItems(!folders.isEmpty());
}

// Can be const because it changes the referenced settings, not the viewer.
void CMultiDirSelectViewer::SaveSettings() const {
  SaveHeaderState(m_settings, m_table->horizontalHeader(), kSettingsKey);
  QSettings& settings = m_settings;
  settings.beginGroup(QLatin1String(kSelectionsGroup));
  // Removed first because a shorter list would not overwrite all of a longer one: two folders
  // stored over five would leave the last three entries behind.
  settings.remove(QLatin1String(kSettingsKey));
  // No size is given, so QSettings derives it from the highest index used and writes it in
  // endArray().
  settings.beginWriteArray(QLatin1String(kSettingsKey));
  const QStringList folders = SelectedDirectories();
  for (int i = 0; i < folders.size(); ++i) {
    settings.setArrayIndex(i);
    settings.setValue(QLatin1String(kPathKey), folders[i]);
  }
  settings.endArray();
  settings.endGroup();
}
