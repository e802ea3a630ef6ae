/*
 * Builds the tabbed settings dialog once and refills it for each list of drives. The constructor
 * creates four pages that belong to no tab yet; LoadDrives puts two or four of them on tabs, loads
 * them and keeps the drive keys. SaveChanges works from those kept keys, so LoadDrives comes
 * before it. Because pages move on and off the tabs, the dialog owns them through its members, and
 * its destructor deletes them by hand.
 */
#include "gui/pages/drive/AdvancedDriveProperties.h"

#include <QBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTabBar>
#include <algorithm>

#include "common/translation/FormatArg.h"
#include "gui/core/ModelDefrager.h"
#include "gui/foundation/StyledFrame.h"
#include "gui/foundation/StyledTabWidget.h"
#include "gui/foundation/WindowPlacement.h"
#include "gui/pages/drive/DriveInfoProperties.h"
#include "gui/pages/drive/ExcludedFilesProperties.h"
#include "gui/pages/drive/OfflineDefragmentationProperties.h"
#include "gui/pages/drive/OnlineDefragmentationProperties.h"

namespace {

// The least width in pixels; LoadDrives raises it when the layout needs more.
constexpr int kMinimumWidth = 491;

QString Text(const CTranslatable& object, const char* source) {
  return QString::fromStdU16String(TranslateString(object, source));
}

}  // namespace

CAdvancedDriveProperties::CAdvancedDriveProperties(const DriveSettingsSources& sources, QWidget* parent,
                                                   Qt::WindowFlags flags)
    : QDialog(parent, flags), CTranslatable(kProgramTranslationContext), m_model(sources.model) {
  auto* main = new QVBoxLayout;
  auto* buttons = new QHBoxLayout;
  m_tabs = new CStyledTabWidget;
  // Every tab readable: the dialog grows to the tab row rather than scroll it.
  m_tabs->setUsesScrollButtons(false);
  // The pages start without a parent. Being put on a tab gives them one, and LoadDrives may take
  // it away again.
  m_online = new COnlineDefragmentationProperties(sources);
  m_offline = new COfflineDefragmentationProperties(sources);
  m_excluded = new CExcludedFilesProperties(sources);
  m_driveInfo = new CDriveInfoProperties(sources);
  m_apply = new QPushButton(Text(*this, "Apply"));
  m_cancel = new QPushButton(Text(*this, "Cancel"));

  main->addWidget(m_tabs, 0);
  auto* line = new CStyledFrame;
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  main->addWidget(line, 0, Qt::AlignTop);
  buttons->addStretch(1);
  buttons->addWidget(m_apply);
  buttons->addWidget(m_cancel);
  main->addLayout(buttons);
  // Until here the tabs, the line and the buttons have no parent; setLayout makes them children of
  // the dialog, which then deletes them.
  setLayout(main);

  connect(m_apply, &QPushButton::clicked, this, &CAdvancedDriveProperties::SaveChanges);
  connect(m_cancel, &QPushButton::clicked, this, &CAdvancedDriveProperties::Cancel);
  setMinimumWidth(kMinimumWidth);
  CenterWindowOnParent(this, parent, false);
}

CAdvancedDriveProperties::~CAdvancedDriveProperties() {
  // The tab widget deletes the pages it holds; take them off first so that
  // each page is deleted once, here.
  while (m_tabs->count() > 0) m_tabs->removeTab(0);
  // After a load for several drives two of the pages are on no tab and have no parent, so the loop
  // goes through the members and not through the tabs.
  for (QWidget* page : {static_cast<QWidget*>(m_online), static_cast<QWidget*>(m_offline),
                        static_cast<QWidget*>(m_excluded), static_cast<QWidget*>(m_driveInfo)}) {
    page->setParent(nullptr);
    delete page;
  }
}

void CAdvancedDriveProperties::LoadDrives(TStringList& keys) {
  // No key or one key gives the four-page mode, two or more the two-page mode.
  const bool single = keys.size() < 2;
  while (m_tabs->count() > 0) m_tabs->removeTab(0);
  m_tabs->insertTab(0, m_online, Text(*this, "Online Defragmentation"));
  m_tabs->insertTab(1, m_offline, Text(*this, "Offline Defragmentation"));
  if (single) {
    m_tabs->insertTab(2, m_excluded, Text(*this, "Excluded Files"));
    m_tabs->insertTab(3, m_driveInfo, Text(*this, "Drive Info"));
  } else {
    for (QWidget* page : {static_cast<QWidget*>(m_excluded), static_cast<QWidget*>(m_driveInfo)}) {
      // removeTab leaves a page a child of the tab widget, so it is hidden and detached here. It
      // stays alive in its member for a later call with one drive.
      page->hide();
      page->setParent(nullptr);
    }
  }
  m_online->Load(keys);
  m_offline->Load(keys);
  if (single) {
    m_excluded->Load(keys);
    m_driveInfo->Load(keys);
  }
  // SaveChanges and EditablePages use this copy, so what Apply writes to is the list loaded last.
  m_drives = keys;

  std::u16string names;
  for (const std::u16string& key : keys) {
    // Compares addresses and not texts: a key listed twice still gets its comma, where comparing
    // texts would drop it.
    if (&key != &keys.front()) names += u",";
    names += m_model->FindDriveDisplayName(key);
  }
  const CFormatText title = FormatArg(TranslateString(*this, "Advanced settings of drive %1 "), names);
  // The text ends in a blank after the drive list, which a title bar
  // would show.
  setWindowTitle(QString::fromStdU16String(title.Text()).trimmed());
  // The tab row of the drives' pages decides the least width; the dialog
  // is centred once it has its size.
  ensurePolished();
  // The tab row's size hint depends on the style's font and padding, hence the polishing first.
  // The frame counts twice, for the left and the right side.
  m_tabs->setMinimumWidth(m_tabs->tabBar()->sizeHint().width() +
                          2 * m_tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
  // A layout that needs 620 gives 620; one that needs 430 leaves 491.
  setMinimumWidth(std::max(kMinimumWidth, layout()->totalMinimumSize().width()));
  CenterWindowOnParent(this, parentWidget(), true);
}

// The drive information page is left out because it has nothing to write. The excluded files join
// for exactly one key, as they are not loaded for several drives.
std::list<CAdvancedDrivePage*> CAdvancedDriveProperties::EditablePages() const {
  std::list<CAdvancedDrivePage*> pages = {m_online, m_offline};
  if (m_drives.size() == 1) pages.push_back(m_excluded);
  return pages;
}

void CAdvancedDriveProperties::SaveChanges() {
  // Nothing is written while any page refuses any drive.
  for (CAdvancedDrivePage* page : EditablePages())
    for (const std::u16string& key : m_drives)
      if (page->Validate(key) != S_OK) return;
  // The qualified call takes the base's list version without virtual dispatch. Any result but
  // S_OK, a refusal's 1 included, leaves the dialog open.
  for (CAdvancedDrivePage* page : EditablePages())
    if (page->CAdvancedDrivePage::Save(m_drives) != S_OK) return;
  done(QDialog::Accepted);
}

void CAdvancedDriveProperties::Cancel() { done(QDialog::Rejected); }

void CAdvancedDriveProperties::showEvent(QShowEvent* event) {
  // A spontaneous show comes from the window system, such as a restore after minimising; the
  // window then stays where the user put it.
  if (!event->spontaneous()) {
    layout()->activate();
    CentreOnParent(this, parentWidget());
  }
  QDialog::showEvent(event);
}
