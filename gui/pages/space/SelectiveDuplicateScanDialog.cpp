// The selective duplicate scan dialog (see SelectiveDuplicateScanDialog.h).
#include "gui/pages/space/SelectiveDuplicateScanDialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/foundation/WindowPlacement.h"

// Builds the two-tab dialog, wires its three buttons and hands the chosen folders to the caller.
// Scanning goes through accept and the other two buttons through reject, so after a rejection only
// the save flag tells a save from a cancel. The folder viewer's list is written to the settings in
// OnSave and accept, while the exclusions are only read out through GetDirectoryLists.
CSelectiveDuplicateScanDialog::CSelectiveDuplicateScanDialog(const CExcludeDuplicatesSearchParts& parts,
                                                             QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), CTranslatable(kProgramTranslationContext) {
  setWindowTitle(TranslatedQString(*this, "Scan For Duplicates - Selected Directories"));
  m_tabs = new CStyledTabWidget(this);
  m_exclusions = new CExcludeDuplicatesSearchWidget(parts, true);
  m_viewer = new CMultiDirSelectViewer(parts.settings, parts.driveNames, m_tabs);
  m_scan = new QPushButton(TranslatedQString(*this, "&Scan for Duplicates"), this);
  // A doubled ampersand shows as one; a single one would turn the next character into the keyboard
  // shortcut, as in the other two captions.
  m_saveButton = new QPushButton(TranslatedQString(*this, "Save Settings && Close"), this);
  m_cancel = new QPushButton(TranslatedQString(*this, "&Cancel"), this);
  m_tabs->addTab(m_viewer, TranslatedQString(*this, "Directories to Scan"));
  m_tabs->addTab(m_exclusions, TranslatedQString(*this, "Directories to Exclude"));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_scan);
  buttons->addWidget(m_saveButton);
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tabs);
  layout->addLayout(buttons);

  m_scan->setEnabled(false);
  // Return scans, once there is something to scan.
  m_scan->setDefault(true);
  m_cancel->setEnabled(true);
  // Connected before LoadSettings below, so a HasItems signal sent while the stored folders load
  // can already enable the scan button.
  connect(m_viewer, &CMultiDirSelectViewer::HasItems, m_scan, &QPushButton::setEnabled);
  connect(m_scan, &QPushButton::clicked, this, &CSelectiveDuplicateScanDialog::accept);
  connect(m_cancel, &QPushButton::clicked, this, &CSelectiveDuplicateScanDialog::OnCancel);
  connect(m_saveButton, &QPushButton::clicked, this, &CSelectiveDuplicateScanDialog::OnSave);
  m_viewer->LoadSettings();
  FitDialogToScreen(this, true, true);
  // A finder that cannot be read leaves the tab empty; the dialog opens.
  (void)m_exclusions->LoadFromScanner();
}

// Both halves are read from the live widgets, so the dialog object must still exist when this is
// called, though it may already be closed.
void CSelectiveDuplicateScanDialog::GetDirectoryLists(std::list<std::u16string>* search,
                                                      std::list<std::u16string>* avoid,
                                                      std::list<std::u16string>* avoidRecursive) const {
  m_exclusions->GetDirectoryLists(avoid, avoidRecursive);
  for (const QString& folder : m_viewer->SelectedDirectories()) search->push_back(folder.toStdU16String());
}

void CSelectiveDuplicateScanDialog::OnSave() {
  m_save = true;
  m_viewer->SaveSettings();
  reject();
}

void CSelectiveDuplicateScanDialog::OnCancel() {
  m_save = false;
  reject();
}

void CSelectiveDuplicateScanDialog::accept() {
  m_viewer->SaveSettings();
  QDialog::accept();
}
