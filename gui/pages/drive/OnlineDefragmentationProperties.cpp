/*
 * Edits three numeric settings and a free-space option for one or more drives, writing back only
 * what the user changed. Load keeps each drive's stored numbers in m_stored and shows a number
 * only where all drives agree. The edit watchers then record which boxes the user touched, and
 * Validate and Save use those marks to choose between the box and the drive's own value. A Load
 * must have succeeded first; otherwise both return S_OK without doing anything.
 */
#include "gui/pages/drive/OnlineDefragmentationProperties.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QSpinBox>

#include "gui/clients/Nq2EngineInterface.h"
#include "gui/core/ModelDefrager.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/GridRows.h"
#include "gui/foundation/SkinPixmaps.h"

namespace {

constexpr int kJapaneseDescriptionWidth = 500;
constexpr int kGapHeight = 10;

}  // namespace

COnlineDefragmentationProperties::COnlineDefragmentationProperties(const DriveSettingsSources& sources, QWidget* parent)
    : CAdvancedDrivePage(sources, parent), CTranslatable(kProgramTranslationContext) {
  auto text = [this](const char* source) { return QString::fromStdU16String(TranslateString(*this, source)); };
  m_learnMore = new CClickHereWidget(this);
  m_learnMore->SetHelpKey(QStringLiteral("OnlineDefragSettingsLearnMore"));
  m_infoIcon = new CAccLabel(this);
  m_infoIcon->setPixmap(LoadSkinPixmap(QStringLiteral("bullet_info_20.png")));
  m_description = new CAccLabel(text("Set the maximum allowed percentage of drive fragmentation."), this);
  m_description->setWordWrap(true);
  m_fragmentationCaption = new CAccLabel(text("Fragmentation %"), this);
  m_fragmentation = new QSpinBox(this);
  m_fragmentation->setRange(0, 100);
  m_stratifyImage = new CAccLabel(this);
  m_stratifyImage->setPixmap(LoadSkinPixmap(QStringLiteral("Stratify.png")));
  m_stratifyText = new CAccLabel(text("Stratify (TM) places files according to the last modification date."), this);
  m_stratifyText->setWordWrap(true);
  m_rareCaption = new CAccLabel(text("Rarely modified age (days)"), this);
  m_rare = new QSpinBox(this);
  // This range overlaps that of the recent age, so the limits alone permit 5 rare days with 30
  // recent ones; Validate compares the two.
  m_rare->setRange(5, 60);
  m_recentCaption = new CAccLabel(text("Recently modified age (days)"), this);
  m_recent = new QSpinBox(this);
  m_recent->setRange(1, 30);
  // Each box is named by its caption.
  m_fragmentationCaption->setBuddy(m_fragmentation);
  m_rareCaption->setBuddy(m_rare);
  m_recentCaption->setBuddy(m_recent);
  m_consolidate = new QCheckBox(text("Aggressively consolidate free space (requires more time to run)"), this);
  m_consolidate->setChecked(true);

  if (IsJapaneseUser()) m_description->setFixedWidth(kJapaneseDescriptionWidth);

  auto* grid = new QGridLayout(this);
  int row = 0;
  grid->addWidget(m_learnMore, row++, 1, Qt::AlignRight | Qt::AlignTop);
  AddGridRow(grid, text("Defragmentation settings"), row, 0, 1, 2);
  grid->addWidget(m_infoIcon, row, 0);
  grid->addWidget(m_description, row++, 1);
  auto* threshold = new QHBoxLayout;
  threshold->addWidget(m_fragmentationCaption, 0, Qt::AlignRight);
  threshold->addWidget(m_fragmentation, 0, Qt::AlignLeft);
  grid->addLayout(threshold, row++, 1, Qt::AlignLeft);
  // An empty row with a minimum height serves as the gap between sections.
  grid->setRowMinimumHeight(row++, kGapHeight);
  AddGridRow(grid, text("Stratify settings"), row, 0, 1, 2);
  grid->addWidget(m_stratifyImage, row, 0);
  grid->addWidget(m_stratifyText, row++, 1);
  auto* ages = new QGridLayout;
  ages->addWidget(m_rareCaption, 0, 0, Qt::AlignRight);
  ages->addWidget(m_rare, 0, 1, Qt::AlignLeft);
  ages->addWidget(m_recentCaption, 1, 0, Qt::AlignRight);
  ages->addWidget(m_recent, 1, 1, Qt::AlignLeft);
  grid->addLayout(ages, row++, 1, Qt::AlignLeft);
  grid->setRowMinimumHeight(row++, kGapHeight);
  auto* consolidation = new QHBoxLayout;
  consolidation->addWidget(m_consolidate);
  consolidation->addStretch(1);
  grid->addLayout(consolidation, row++, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(row, 1);

  // Connected after the ranges are set: setRange(5, 60) moves a new spin box from 0 to 5, which
  // would otherwise be signalled as a change.
  WatchEdits(m_fragmentation, &Edited::fragmentation);
  WatchEdits(m_rare, &Edited::rare);
  WatchEdits(m_recent, &Edited::recent);
}

void COnlineDefragmentationProperties::WatchEdits(QSpinBox* box, bool Edited::*flag) {
  // A step or a typed value marks the box; setting it while loading does
  // not, nor does a focus change that puts the hidden value back.
  connect(box, &QSpinBox::valueChanged, this, [this, flag] {
    if (!m_loading) m_edited.*flag = true;
  });
  // valueChanged alone would miss one case. A cleared box keeps its old value, say 10, so typing
  // 10 into it changes no value, but textEdited still marks the edit. Text set by the program does
  // not emit textEdited.
  if (auto* edit = box->findChild<QLineEdit*>())
    connect(edit, &QLineEdit::textEdited, this, [this, flag] { m_edited.*flag = true; });
}

// Called while m_loading is set, so that nothing here counts as an edit. The page stays disabled
// until a later Load succeeds.
void COnlineDefragmentationProperties::Blank() {
  for (QSpinBox* box : {m_fragmentation, m_rare, m_recent}) box->clear();
  m_consolidate->setTristate(true);
  m_consolidate->setCheckState(Qt::PartiallyChecked);
  setEnabled(false);
}

HRESULT COnlineDefragmentationProperties::Load(TStringList keys) {
  // Returns before touching the earlier state. The `show` helper below also relies on at least one
  // stored entry.
  if (keys.empty()) return E_INVALIDARG;
  m_stored.clear();
  m_edited = {};
  // Stays false if any read fails, so Save cannot write from a partly filled m_stored.
  m_loaded = false;
  int packing = 0;
  HRESULT result = S_OK;
  for (const std::u16string& key : keys) {
    StoredValues values;
    bool aggressive = false;
    result = Engine().GetFragmentationThreshold(key, &values.fragmentation);
    if (SUCCEEDED(result)) result = Engine().GetWarehouseModifiedAge(key, &values.rare);
    if (SUCCEEDED(result)) result = Engine().GetVolatileModifiedAge(key, &values.recent);
    if (SUCCEEDED(result)) result = Engine().GetFreeSpacePackingFactor(key, &aggressive);
    // One unreadable drive fails the whole load, even if the drives before it were read.
    if (FAILED(result)) break;
    m_stored[key] = values;
    if (aggressive) ++packing;
  }
  // Keeps the watchers from taking the setValue calls below for user edits; it must be reset on
  // both ways out.
  m_loading = true;
  if (FAILED(result)) {
    // The constructor's values are no drive's settings: show none.
    Blank();
    m_loading = false;
    return result;
  }
  setEnabled(true);
  auto show = [this](QSpinBox* box, uint32_t StoredValues::*field) {
    const uint32_t first = m_stored.begin()->second.*field;
    bool same = true;
    for (const auto& [key, values] : m_stored) same = same && values.*field == first;
    if (same) {
      // A stored value outside the box's range shows clamped; it is written
      // only when the user edits the box.
      box->setValue(static_cast<int>(first));
    } else {
      // The drives differ, so the box goes blank. With 10 and 20 stored, neither is shown, and
      // each drive keeps its own unless the user enters a value.
      box->clear();
    }
  };
  show(m_fragmentation, &StoredValues::fragmentation);
  show(m_recent, &StoredValues::recent);
  show(m_rare, &StoredValues::rare);
  ShowDriveCount(m_consolidate, packing, static_cast<int>(keys.size()));
  // Remembered so that Save can tell a changed box from one left as loaded.
  m_loadedConsolidation = m_consolidate->checkState();
  m_loading = false;
  m_loaded = true;
  return S_OK;
}

HRESULT COnlineDefragmentationProperties::Load(std::u16string key) { return Load(TStringList{key}); }

HRESULT COnlineDefragmentationProperties::Validate(const std::u16string& key) {
  const auto stored = m_stored.find(key);
  if (!m_loaded || stored == m_stored.end()) return S_OK;
  // A blank box stands for each drive's own value.
  const int rare = m_edited.rare ? m_rare->value() : static_cast<int>(stored->second.rare);
  const int recent = m_edited.recent ? m_recent->value() : static_cast<int>(stored->second.recent);
  // Rare must exceed recent by at least a day: 10 and 9 pass, 10 and 10 are refused. The result
  // can differ between drives: with recent edited to 30, a drive storing rare 60 passes and one
  // storing 25 does not.
  if (rare >= recent + 1) return S_OK;
  Warn(QStringLiteral("Calvorix"),
       QString::fromStdU16String(
           TranslateString(*this, "The Rarely Modified Age has to be greater than the Recently Modified Age.")),
       key);
  m_rare->setFocus();
  return S_FALSE;
}

HRESULT COnlineDefragmentationProperties::Save(std::u16string key) {
  if (!m_loaded || !m_stored.contains(key)) return S_OK;
  // Checked before the first write, so a refused drive keeps all its settings.
  if (const HRESULT refused = Validate(key); refused != S_OK) return refused;
  const DriveEntry* drive = Model().FindDrive(key);
  const std::u16string volume = drive ? drive->volumeGuid : key;
  HRESULT result = S_OK;
  // The settings are written one after another, and the first failure skips the rest; those
  // already written are not taken back. A box the user edited and then emptied is not written.
  if (m_edited.fragmentation && !m_fragmentation->text().trimmed().isEmpty())
    result = Engine().SetFragmentationThreshold(volume, static_cast<uint32_t>(m_fragmentation->value()));
  if (SUCCEEDED(result) && m_edited.rare && !m_rare->text().trimmed().isEmpty())
    result = Engine().SetWarehouseModifiedAge(volume, static_cast<uint32_t>(m_rare->value()));
  if (SUCCEEDED(result) && m_edited.recent && !m_recent->text().trimmed().isEmpty())
    result = Engine().SetVolatileModifiedAge(volume, static_cast<uint32_t>(m_recent->value()));
  const Qt::CheckState consolidation = m_consolidate->checkState();
  // Written only on a real change of state: checked at load and still checked writes nothing,
  // while partially checked at load and now checked turns the option on for each saved drive.
  if (SUCCEEDED(result) && consolidation != Qt::PartiallyChecked && consolidation != m_loadedConsolidation)
    result = Engine().SetFreeSpacePackingFactor(volume, consolidation == Qt::Checked);
  // Other success codes become S_OK, so that S_FALSE from this method means only that Validate
  // refused.
  return FAILED(result) ? result : S_OK;
}
