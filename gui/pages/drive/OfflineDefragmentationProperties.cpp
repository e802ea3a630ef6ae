/*
 * Shows and saves two bits of each drive's offline flags as check boxes. Load reads the flags of
 * all the given drives and turns them into counts per box, which set the boxes' states. Save works
 * on one drive at a time: it validates the boxes, reads that drive's flags afresh, changes the two
 * bits and writes the whole value back. Since the boxes are shared, saving several drives applies
 * the same box states to each of them.
 */
#include "gui/pages/drive/OfflineDefragmentationProperties.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>

#include "gui/clients/Nq2EngineInterface.h"
#include "gui/core/ModelDefrager.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/GridRows.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/SystemQueries.h"

namespace {

constexpr int kNoticeSpacing = 30;

// Sets or clears `bit` and keeps the others; a partially checked box returns the flags as they
// are. With flags 5 and bit 4, checked gives 5, unchecked gives 1 and partially checked gives 5.
uint32_t ApplyState(Qt::CheckState state, uint32_t flags, uint32_t bit) {
  if (state == Qt::Checked) return flags | bit;
  if (state == Qt::Unchecked) return flags & ~bit;
  return flags;
}

}  // namespace

COfflineDefragmentationProperties::COfflineDefragmentationProperties(const DriveSettingsSources& sources,
                                                                     QWidget* parent, Qt::WindowFlags flags)
    : CAdvancedDrivePage(sources, parent, flags), CTranslatable(kProgramTranslationContext) {
  auto text = [this](const char* source) { return QString::fromStdU16String(TranslateString(*this, source)); };
  m_learnMore = new CClickHereWidget(this);
  m_learnMore->SetHelpKey(QStringLiteral("OfflineDefragSettingsLearnMore"));
  m_infoIcon = new CAccLabel(this);
  m_infoIcon->setPixmap(LoadSkinPixmap(QStringLiteral("bullet_info_20.png")));
  m_description =
      new CAccLabel(text("Some files can only be optimized when the drive is not being used by Windows."), this);
  m_description->setWordWrap(true);
  m_directories = new QCheckBox(text("Defragment Directories (FAT32 only)"), this);
  m_systemFiles = new QCheckBox(text("Master File Table, Metadata file"), this);
  m_notice = new CAccLabel(this);
  m_notice->setWordWrap(true);
  // Chosen once, when the page is built; the notice does not follow a later change in what is
  // installed.
  if (IsDunmarraInstalled()) {
    m_notice->setText(
        text("<b>Dunmarra Professional</b> has been detected on your computer. Use <b>Dunmarra Professional</b> to "
             "perform a complete offline optimization."));
  } else {
    m_notice->setText(
        text("<b>Boot-time optimization of system files</b> is available in <b>Dunmarra Professional</b>. Dunmarra "
             "Professional complements Calvorix, adds space management tools, and can be installed beside "
             "Calvorix."));
  }
  m_directories->setChecked(true);
  m_systemFiles->setChecked(true);

  auto* grid = new QGridLayout(this);
  int row = 0;
  grid->addWidget(m_learnMore, row++, 1, Qt::AlignRight | Qt::AlignTop);
  AddGridRow(grid, text("Offline defragmentation settings"), row, 0, 1, 2);
  grid->addWidget(m_infoIcon, row, 0);
  grid->addWidget(m_description, row++, 1);
  auto* boxes = new QVBoxLayout;
  boxes->addWidget(m_directories);
  boxes->addWidget(m_systemFiles);
  grid->addLayout(boxes, row++, 1, Qt::AlignLeft);
  auto* notice = new QVBoxLayout;
  notice->addSpacing(kNoticeSpacing);
  notice->addWidget(m_notice);
  grid->addLayout(notice, row++, 1, 1, 2);
  // The first row after the last used one takes the spare height, which keeps the contents at the
  // top.
  grid->setRowStretch(row, 1);
  grid->setColumnStretch(1, 1);
}

HRESULT COfflineDefragmentationProperties::Load(TStringList keys) {
  // Hidden first and shown again by the first FAT drive in the list, so one FAT drive among
  // several is enough.
  m_directories->hide();
  int directories = 0, system_files = 0, fat_drives = 0;
  bool supported = false;
  for (const std::u16string& key : keys) {
    const DriveEntry* drive = Model().FindDrive(key);
    const bool fat = drive && CModelDefrager::IsFat(*drive);
    supported = supported || (drive && CModelDefrager::IsSupportedFileSystem(*drive));
    if (fat) ++fat_drives;
    uint32_t flags = 0;
    // A failed read counts as no flags, so the page still loads and the drive counts as holding
    // neither bit. Save is stricter and stops on the same failure.
    if (FAILED(Engine().GetOfflineDefragFlags(drive ? drive->volumeGuid : key, &flags))) flags = 0;
    if (flags & Directories) ++directories;
    if (flags & SystemFiles) ++system_files;
    if (fat) m_directories->show();
  }
  ShowDriveCount(m_directories, directories, fat_drives);
  ShowDriveCount(m_systemFiles, system_files, static_cast<int>(keys.size()));
  // With no supported drive among the keys there is nothing to set, and Save would skip each of
  // them.
  if (!supported) {
    m_directories->hide();
    m_systemFiles->hide();
  } else {
    m_systemFiles->show();
  }
  return S_OK;
}

HRESULT COfflineDefragmentationProperties::Load(std::u16string key) { return Load(TStringList{key}); }

uint32_t COfflineDefragmentationProperties::ApplyBoxes(const DriveEntry& drive, uint32_t flags) const {
  // The directories box applies to FAT drives alone. For other drives it is taken as unchecked
  // whatever it shows, so their directories bit is cleared on saving.
  const Qt::CheckState directories = CModelDefrager::IsFat(drive) ? m_directories->checkState() : Qt::Unchecked;
  flags = ApplyState(directories, flags, Directories);
  return ApplyState(m_systemFiles->checkState(), flags, SystemFiles);
}

HRESULT COfflineDefragmentationProperties::Validate(const std::u16string& key) {
  const DriveEntry* drive = Model().FindDrive(key);
  if (!drive || !CModelDefrager::IsSupportedFileSystem(*drive)) return S_OK;
  // A partially checked box counts as a choice, because it leaves the drive's own bit in place.
  const bool system_files = m_systemFiles->checkState() != Qt::Unchecked;
  const bool directories = CModelDefrager::IsFat(*drive) && m_directories->checkState() != Qt::Unchecked;
  if (system_files || directories) return S_OK;
  Warn(QString::fromStdU16String(TranslateString(*this, "Offline defragmentation settings")),
       QString::fromStdU16String(TranslateString(*this, "Please select file types for offline defragmentation")), key);
  // S_FALSE is a success code to SUCCEEDED, so callers must compare with S_OK to notice the
  // refusal.
  return S_FALSE;
}

HRESULT COfflineDefragmentationProperties::Save(std::u16string key) {
  const DriveEntry* drive = Model().FindDrive(key);
  // A drive that is unknown or has another file system is skipped as a success, before validation
  // can warn about boxes that do not concern it.
  if (!drive || !CModelDefrager::IsSupportedFileSystem(*drive)) return S_OK;
  if (const HRESULT refused = Validate(key); refused != S_OK) return refused;
  // The flags are rewritten whole: without the drive's present flags the
  // bits this page does not show would be lost.
  uint32_t flags = 0;
  if (const HRESULT read = Engine().GetOfflineDefragFlags(drive->volumeGuid, &flags); FAILED(read)) return read;
  return Engine().SetOfflineDefragFlags(drive->volumeGuid, ApplyBoxes(*drive, flags));
}
