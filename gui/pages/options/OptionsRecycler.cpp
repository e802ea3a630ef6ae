/*
 * Edits the list of folders searched for temporary files, with the list widget itself as the only
 * store. Load fills it from the controller in long path forms, the buttons change it in place, and
 * Save reads the rows back and converts them to short forms. Restoring defaults replaces the rows
 * with folders found for the drives of the defragmentation model. The methods that change the rows
 * finish with UpdateButtons, which keeps the two removal buttons in step with the row count.
 */
#include "gui/pages/options/OptionsRecycler.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <list>

#include "gui/clients/Nq2TempRecycleCleanInterface.h"
#include "gui/core/FreeSpaceArea.h"
#include "gui/core/ModelDefrager.h"
#include "gui/core/ModelSet.h"
#include "gui/core/PlainMessageBox.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/WaitCursorGuard.h"
#include "gui/pages/options/OptionsPaneParts.h"
#include "gui/pages/options/OptionsTexts.h"
#include "gui/panels/SingleDirSelectDialog.h"
#include "state/base/DefaultFolderLists.h"
#include "win/errors.h"

namespace {

// The conversion gives an empty text when it has no long form to offer; the folder is then shown
// as it came, so no entry turns into a blank row.
QString LongFormOrAsIs(const std::u16string& folder) {
  const std::u16string long_form = GetLongPathOrEmpty(folder);
  return QString::fromStdU16String(long_form.empty() ? folder : long_form);
}

}  // namespace

std::vector<std::u16string> COptionsRecycler::DefaultDrives(const CModelSet& models) {
  std::vector<std::u16string> drives;
  const CModelDefrager* model = models.Defrager();
  // Without a model there are no drives, and the default folders are then looked up with an empty
  // drive list.
  if (!model) return drives;
  for (const auto& [volume, entry] : model->drives) {
    std::u16string name;
    // A volume whose name cannot be had, or is empty, is left out and the others are still
    // collected.
    if (model->DriveNameOf(volume, &name) == 0 && !name.empty()) drives.push_back(name);
  }
  return drives;
}

COptionsRecycler::COptionsRecycler(const COptionsNotebookParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable("Calvorix"),
      m_controller(parts.freeSpace),
      m_models(parts.models),
      m_list(new QListWidget(this)),
      m_addButton(new QPushButton(TranslatedText(*this, "Add..."))),
      m_removeButton(new QPushButton(TranslatedText(*this, "Remove"))),
      m_removeAllButton(new QPushButton(TranslatedText(*this, "Remove All"))),
      m_restoreButton(new QPushButton(TranslatedText(*this, "Restore Defaults"))) {
  auto* layout = new QVBoxLayout(this);
  AddPaneBanner(layout, TranslatedText(*this, "Reclaim Free Space"));
  auto* heading = new QGridLayout;
  heading->addWidget(new CAccLabel(TranslatedText(*this, "Configure advanced settings")), 0, 0);
  heading->addWidget(NewLearnMoreLink("OptionsRecyclerLearnMore"), 0, 1);
  heading->setColumnStretch(0, 1);
  layout->addLayout(heading);
  layout->addSpacing(10);
  m_list->setAccessibleName(TranslatedText(*this, "Look for temporary files in directories"));
  layout->addWidget(new CAccLabel(m_list->accessibleName()));
  layout->addWidget(m_list);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_addButton);
  buttons->addStretch();
  buttons->addWidget(m_removeButton);
  buttons->addWidget(m_removeAllButton);
  layout->addLayout(buttons);
  layout->addStretch();
  layout->addWidget(m_restoreButton, 0, Qt::AlignRight);
  layout->addSpacing(10);
  connect(m_restoreButton, &QPushButton::clicked, this, &COptionsRecycler::RestoreDefaults);
  connect(m_addButton, &QPushButton::clicked, this, &COptionsRecycler::OnAdd);
  connect(m_removeButton, &QPushButton::clicked, this, &COptionsRecycler::OnRemove);
  connect(m_removeAllButton, &QPushButton::clicked, this, &COptionsRecycler::OnRemoveAll);
  // The list is still empty here, so both removal buttons start disabled.
  UpdateButtons();
}

COptionsRecycler::~COptionsRecycler() = default;

HRESULT COptionsRecycler::Load(CNq2ConfigurationInterface&) {
  std::list<std::u16string> folders;
  // On failure the list is left untouched and the result goes to the caller.
  if (HRESULT hr = m_controller.GetTempDirectories(&folders); FAILED(hr)) return hr;
  // Rows are appended, not replaced, so the list is expected to be empty at this point.
  for (const auto& folder : folders) m_list->addItem(LongFormOrAsIs(folder));
  UpdateButtons();
  return S_OK;
}

HRESULT COptionsRecycler::Save(CNq2ConfigurationInterface&) {
  // The rows are converted at the moment of saving and sent as one complete list; an empty list is
  // sent too, which is how removing all folders is stored.
  const std::vector<std::u16string> shorts = FoldersToSave();
  return m_controller.SetTempDirectories(std::list<std::u16string>(shorts.begin(), shorts.end()));
}

std::vector<std::u16string> COptionsRecycler::FoldersToSave() const {
  std::vector<std::u16string> folders;
  for (int row = 0; row < m_list->count(); ++row) {
    const std::u16string shown = m_list->item(row)->text().toStdU16String();
    // The short form is looked up from the text shown, so a row that has none keeps its place and
    // its text instead of being dropped.
    const std::u16string short_form = GetShortPathOrEmpty(shown);
    folders.push_back(short_form.empty() ? shown : short_form);
  }
  return folders;
}

QStringList COptionsRecycler::DiscoverDefaults(const std::vector<std::u16string>& drives) {
  QStringList folders;
  for (const auto& folder : GetDefaultTempFolders(drives, GetAllUserProfileFolders())) {
    const QString text = LongFormOrAsIs(folder);
    // Either test is enough to keep a candidate; one that fails both is left out, so the defaults
    // hold only folders that are there now.
    if (QFileInfo(text).isDir() || IsExistingPath(text.toStdU16String())) folders << text;
  }
  return folders;
}

void COptionsRecycler::RestoreDefaults() {
  // Done before it returns, as the page's other actions are: a save or an
  // edit that follows works on the defaults, never on a list a late
  // discovery replaces.
  CWaitCursorGuard busy;
  const std::vector<std::u16string> drives = DefaultDrives(m_models);
  // The old rows go only after the drives are known, and nothing is merged: folders the user had
  // added are lost unless they are among the defaults.
  m_list->clear();
  m_list->addItems(DiscoverDefaults(drives));
  UpdateButtons();
}

bool COptionsRecycler::AddFolder(const QString& folder) {
  // The cleaner takes Windows paths: backslashes, whatever the picker gave
  // (Qt's native separators are the host's).
  QString path = folder;
  // Slashes are turned before the comparison, so "c:/Temp" becomes "c:\Temp" and is refused when
  // the list already shows "C:\TEMP".
  path.replace(QLatin1Char('/'), QLatin1Char('\\'));
  if (path.isEmpty()) return false;
  for (int row = 0; row < m_list->count(); ++row) {
    if (m_list->item(row)->text().toLower() != path.toLower()) continue;
    ShowPlainMessageBox(QMessageBox::Warning, nullptr, TranslatedText(*this, "Directory Already Included"),
                        TranslatedText(*this, "%1 is already being included.").arg(path), QMessageBox::Ok);
    return false;
  }
  m_list->addItem(path);
  UpdateButtons();
  return true;
}

void COptionsRecycler::OnAdd() {
  // Stays empty when the dialog is cancelled, and AddFolder then returns false without a warning.
  // The inner block destroys the dialog before AddFolder can open its message box.
  QString path;
  {
    CSingleDirSelectDialog picker(this, TranslatedText(*this, "Choose Directory to add to list of temp directories"),
                                  CDriveProxyFilter::DriveNamesFrom(*m_models.Defrager()));
    if (picker.exec() == QDialog::Accepted) path = picker.GetSelectedPath();
  }
  AddFolder(path);
}

void COptionsRecycler::OnRemove() {
  // takeItem hands ownership of the item to the caller, hence the delete. The row is -1 when
  // nothing is current, which can happen while the button is enabled, because UpdateButtons looks
  // at the count and not at the selection.
  if (m_list->currentRow() >= 0) delete m_list->takeItem(m_list->currentRow());
  UpdateButtons();
}

void COptionsRecycler::OnRemoveAll() {
  m_list->clear();
  UpdateButtons();
}

void COptionsRecycler::UpdateButtons() {
  const bool any = m_list->count() > 0;
  m_removeButton->setEnabled(any);
  m_removeAllButton->setEnabled(any);
}
