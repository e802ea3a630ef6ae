// The duplicate-search exclusions editor (see ExcludeDuplicatesSearchWidget.h).
#include "gui/panels/ExcludeDuplicatesSearchWidget.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <set>

#include "gui/core/DuplicatesArea.h"
#include "gui/core/PlainMessageBox.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ColumnFitting.h"
#include "gui/panels/HeaderSettings.h"
#include "gui/panels/SingleDirSelectDialog.h"

namespace {

// The width the name column starts with; a longer folder can widen the column later.
constexpr int kNameColumnWidth = 375;
// Shared by every user of the editor.
const char* const kHeaderKey = "Exclude Duplicate Search";

}  // namespace

// The editor keeps references to the controller and the settings, so both must outlive it. The
// destructor still writes to the settings.
CExcludeDuplicatesSearchWidget::CExcludeDuplicatesSearchWidget(const CExcludeDuplicatesSearchParts& parts, bool exclude,
                                                               QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_duplicates(parts.duplicates),
      m_settings(parts.settings),
      m_driveNames(parts.driveNames) {
  m_add = new QPushButton(TranslatedQString(*this, "Add"), this);
  m_remove = new QPushButton(TranslatedQString(*this, "Remove"), this);
  m_removeAll = new QPushButton(TranslatedQString(*this, "Remove All"), this);
  m_table = new QTableView(this);
  m_table->setTabKeyNavigation(false);
  m_table->setAccessibleName(TranslatedQString(*this, "Directories to Exclude"));
  m_proxy = new QSortFilterProxyModel(this);
  // The one flag picks both the caption below and the model's column count: true gives two
  // columns, false the name alone.
  m_model = new CExcludeDuplicatesTableModel(this, exclude);
  // The view works on the proxy's rows, not the model's. A row taken from the view must go through
  // mapToSource before it is used on m_model, as OnRemove does.
  m_proxy->setSourceModel(m_model);
  m_table->setModel(m_proxy);
  m_table->verticalHeader()->hide();
  m_table->setShowGrid(false);
  m_table->setWordWrap(false);
  // Column widths can only be set once the table has its model, because before that the header has
  // no sections to resize.
  m_table->setColumnWidth(CExcludeDuplicatesTableModel::ColumnName, kNameColumnWidth);
  m_table->horizontalHeader()->setStretchLastSection(true);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);

  auto* caption = new CAccLabel(
      TranslatedQString(*this, exclude ? "Exclude from duplicates search:" : "Include to duplicates search:"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_add);
  buttons->addStretch();
  buttons->addWidget(m_remove);
  buttons->addWidget(m_removeAll);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(caption);
  layout->addWidget(m_table);
  layout->addLayout(buttons);

  connect(m_add, &QPushButton::clicked, this, &CExcludeDuplicatesSearchWidget::OnAdd);
  connect(m_remove, &QPushButton::clicked, this, &CExcludeDuplicatesSearchWidget::OnRemove);
  connect(m_removeAll, &QPushButton::clicked, this, &CExcludeDuplicatesSearchWidget::OnRemoveAll);
  // Comes after the default width, so that a stored header state is applied over the default and
  // not the other way round.
  LoadSettings();
  // A folder longer than the name column widens it, and the table scrolls.
  KeepColumnsFitted(m_table);
}

// Runs while the table still exists: Qt deletes the child widgets later, in the base destructor.
// Only the header state is saved here; folder changes not yet passed to SaveToScanner are dropped.
CExcludeDuplicatesSearchWidget::~CExcludeDuplicatesSearchWidget() { SaveSettings(); }

void CExcludeDuplicatesSearchWidget::SetDirectoryLists(const std::list<std::u16string>& plain,
                                                       const std::list<std::u16string>& recursive) {
  // The model is reset, so the row heights have to be fitted again for the new rows.
  m_model->SetDirectoryLists(plain, recursive);
  m_table->resizeRowsToContents();
}

void CExcludeDuplicatesSearchWidget::GetDirectoryLists(std::list<std::u16string>* plain,
                                                       std::list<std::u16string>* recursive) const {
  m_model->GetDirectoryLists(plain, recursive);
}

// Both lists are read into locals before the table is touched, so a failure of the second read
// cannot leave it half filled.
HRESULT CExcludeDuplicatesSearchWidget::LoadFromScanner() {
  std::list<std::u16string> plain;
  std::list<std::u16string> recursive;
  HRESULT hr = m_duplicates.GetAvoidDirectoriesRecursive(&recursive);
  if (FAILED(hr)) return hr;
  hr = m_duplicates.GetAvoidDirectories(&plain);
  if (FAILED(hr)) return hr;
  SetDirectoryLists(plain, recursive);
  return S_OK;
}

// The recursive list goes first. If that write fails the plain list is not sent; if the second
// fails, the recursive one has already been handed over. Any success code is returned as S_OK.
HRESULT CExcludeDuplicatesSearchWidget::SaveToScanner() {
  std::list<std::u16string> plain;
  std::list<std::u16string> recursive;
  GetDirectoryLists(&plain, &recursive);
  HRESULT hr = m_duplicates.SetAvoidDirectoriesRecursive(recursive);
  if (FAILED(hr)) return hr;
  hr = m_duplicates.SetAvoidDirectories(plain);
  return FAILED(hr) ? hr : S_OK;
}

void CExcludeDuplicatesSearchWidget::OnAdd() {
  QString path;
  {
    // The picker has its own block so that it is gone before a warning is shown. The path stays
    // empty when the user cancels.
    CSingleDirSelectDialog picker(this, TranslatedQString(*this, "Select directories to exclude"), m_driveNames);
    if (picker.exec() == QDialog::Accepted) path = picker.GetSelectedPath();
  }
  if (path.isEmpty()) {
    m_table->resizeRowsToContents();
    return;
  }
  // The machine's separators (Qt's native form on this host keeps "/").
  path.replace(u'/', u'\\');
  // True means the folder was already there. A picked "D:/Data" has become "D:\Data" by now and
  // matches a row "d:\data". New folders start as recursive; the user can clear the check box
  // afterwards.
  if (m_model->AddDirectory(path.toStdU16String(), true)) {
    ShowPlainMessageBox(QMessageBox::Warning, nullptr, TranslatedQString(*this, "Directory Already Excluded"),
                        TranslatedQString(*this, "%1 is already being excluded.").arg(path), QMessageBox::Ok);
    return;
  }
  m_table->resizeRowsToContents();
}

// All selected rows are collected as model rows before anything is removed, because the removal
// resets the model and makes the view's indexes and selection invalid. With nothing selected the
// set is empty and every row stays.
void CExcludeDuplicatesSearchWidget::OnRemove() {
  std::set<int> rows;
  for (const QModelIndex& index : m_table->selectionModel()->selectedRows(CExcludeDuplicatesTableModel::ColumnName))
    rows.insert(m_proxy->mapToSource(index).row());
  m_model->RemoveDirectories(rows);
}

void CExcludeDuplicatesSearchWidget::OnRemoveAll() { m_model->SetDirectoryLists({}, {}); }

void CExcludeDuplicatesSearchWidget::LoadSettings() {
  LoadHeaderState(m_settings, m_table->horizontalHeader(), kHeaderKey);
}

void CExcludeDuplicatesSearchWidget::SaveSettings() {
  SaveHeaderState(m_settings, m_table->horizontalHeader(), kHeaderKey);
}

// Copies the other model's rows and column mode into m_model, which is never replaced, so the
// proxy and pointers from GetTableModel stay valid. The caller keeps its model; null leaves the
// rows as they are.
void CExcludeDuplicatesSearchWidget::SetTableModel(CExcludeDuplicatesTableModel* model) {
  if (model) m_model->CopyFrom(*model);
  m_table->resizeRowsToContents();
}

// Rows loaded before the editor is visible get their heights fitted on the first show only; after
// that, the methods that change rows do it.
void CExcludeDuplicatesSearchWidget::showEvent(QShowEvent* event) {
  if (!m_shown) {
    m_table->resizeRowsToContents();
    m_shown = true;
  }
  QWidget::showEvent(event);
}
