/*
 * Shows the registry cleaner's backup folder in a read-only field and writes it back through the
 * registry controller. Load, RestoreDefaults and SetChosenFolder put a folder into the field and
 * Save hands its text on, so an unsaved choice is kept in the field alone. Browsing and restoring
 * change what is shown; the cleaner learns of it at Save. A failed controller call in Load or Save
 * is returned to the caller.
 */
#include "gui/pages/options/OptionsCleaner.h"

#include <QDir>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "gui/clients/Nq2CleanerInterface.h"
#include "gui/core/RegistryArea.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/MachineFileDialog.h"
#include "gui/pages/options/OptionsPaneParts.h"
#include "gui/pages/options/OptionsTexts.h"
#include "win/core.h"
#include "win/errors.h"

COptionsCleaner::COptionsCleaner(const COptionsNotebookParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable("Calvorix"),
      m_registry(parts.registry),
      m_pathField(new QLineEdit),
      m_browseButton(new QPushButton(TranslatedText(*this, "Browse"))),
      m_restoreButton(new QPushButton(TranslatedText(*this, "Restore Defaults"))) {
  // The user cannot type here: a folder arrives from the chooser or the controller, and Save
  // checks no more than that the text is not empty.
  m_pathField->setReadOnly(true);
  m_pathField->setMinimumWidth(300);
  auto* layout = new QVBoxLayout(this);
  AddPaneBanner(layout, TranslatedText(*this, "TidySweep Registry"));
  auto* heading = new QGridLayout;
  heading->addWidget(NewLearnMoreLink("OptionsCleanerLearnMore"), 0, 1);
  heading->addWidget(new CAccLabel(TranslatedText(*this, "Configure advanced settings")), 1, 0);
  heading->setColumnStretch(0, 1);
  layout->addLayout(heading);
  layout->addSpacing(10);
  auto* grid = new QGridLayout;
  auto* caption = new CAccLabel(TranslatedText(*this, "Registry Backup path:"));
  // The caption names the field for assistive tools too.
  caption->setBuddy(m_pathField);
  grid->addWidget(caption, 0, 0, 1, 2);
  grid->addWidget(m_pathField, 1, 0);
  grid->addWidget(m_browseButton, 1, 1);
  // Rows 2 and 3 hold no widgets: they keep a gap of at least 10 pixels and take up the spare
  // height, which pushes the restore button to the bottom.
  grid->setRowMinimumHeight(2, 10);
  grid->setRowStretch(3, 1);
  grid->addWidget(m_restoreButton, 4, 1);
  grid->setColumnStretch(0, 1);
  layout->addLayout(grid);
  layout->addSpacing(10);

  connect(m_restoreButton, &QPushButton::clicked, this, &COptionsCleaner::RestoreDefaults);
  connect(m_browseButton, &QPushButton::clicked, this, &COptionsCleaner::OnBrowse);
  // The default folder is on show until Load puts the stored one in its place.
  RestoreDefaults();
}

COptionsCleaner::~COptionsCleaner() = default;

HRESULT COptionsCleaner::Load(CNq2ConfigurationInterface&) {
  std::u16string folder;
  // On a failure the field keeps the folder it showed.
  if (HRESULT hr = m_registry.GetBackupDir(&folder); FAILED(hr)) return hr;
  m_pathField->setText(QString::fromStdU16String(folder));
  return S_OK;
}

HRESULT COptionsCleaner::Save(CNq2ConfigurationInterface&) {
  const QString folder = m_pathField->text();
  if (folder.isEmpty()) return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
  return m_registry.SetBackupDir(folder.toStdU16String());
}

void COptionsCleaner::RestoreDefaults() {
  std::u16string folder;
  m_registry.GetDefaultBackupDir(&folder);
  m_pathField->setText(QString::fromStdU16String(folder));
}

void COptionsCleaner::SetChosenFolder(const QString& folder) {
  // OnBrowse's string is still empty when the chooser filled nothing in; the field then keeps its
  // folder.
  if (folder.isEmpty()) return;
  // The cleaner takes a Windows path: backslashes, whatever the chooser gave.
  QString windows = folder;
  // D:/Backup/Reg becomes D:\Backup\Reg.
  windows.replace(QLatin1Char('/'), QLatin1Char('\\'));
  m_pathField->setText(windows);
}

void COptionsCleaner::OnBrowse() {
  // The chooser starts at the folder the field names and answers the machine's name of the one chosen.
  QString machine;
  CMachineFileDialog::GetExistingDirectory(this, TranslatedText(*this, "Save to..."), m_pathField->text(), &machine);
  SetChosenFolder(machine);
}
