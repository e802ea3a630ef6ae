/*
 * Shows six of the agent's optimization switches as check boxes: two for battery use, two for
 * schedules and two for external drives. Load fills the boxes and Save writes them back through
 * the configuration client it is given. Because the drive switches affect which drives the program
 * lists, a complete save also refreshes the areas' drive lists and then the shredder's model.
 * Between Load and Save the boxes are the sole place where the user's choices are held.
 */
#include "gui/pages/options/OptionsOptimizer.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/clients/Nq2ConfigurationInterface.h"
#include "gui/core/TracesArea.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/pages/options/OptionsPaneParts.h"
#include "gui/pages/options/OptionsTexts.h"
#include "win/core.h"

// Ends with the defaults so that the boxes are defined before Load. The notebook later replaces
// the restore button's connection with one that asks first, finding the button by its caption.
COptionsOptimizer::COptionsOptimizer(const COptionsNotebookParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable("Calvorix"),
      m_traces(parts.traces),
      m_refreshDriveLists(parts.refreshDriveLists),
      m_stopOnBattery(new QCheckBox(TranslatedText(*this, "Stop optimization pass when on battery"))),
      m_doNotStartOnBattery(new QCheckBox(TranslatedText(*this, "Do not start optimization pass when on battery"))),
      m_runMissed(new QCheckBox(TranslatedText(*this, "Run missed disk optimization passes when computer reboots"))),
      m_wake(new QCheckBox(
          TranslatedText(*this, "Wake computer from hibernation/standby to run a disk optimization pass"))),
      m_externalHardDrives(
          new QCheckBox(TranslatedText(*this, "Allow optimization of USB and FireWire connected hard drives"))),
      m_flashDrives(new QCheckBox(TranslatedText(*this, "Allow optimization of USB connected Flash drives"))),
      m_restoreButton(new QPushButton(TranslatedText(*this, "Restore Defaults"))) {
  auto* layout = new QVBoxLayout(this);
  AddPaneBanner(layout, TranslatedText(*this, "Optimize Drive"));
  auto* heading = new QGridLayout;
  heading->addWidget(new CAccLabel(TranslatedText(*this, "Configure advanced settings")), 0, 0);
  heading->addWidget(NewLearnMoreLink("OptionsOptimizerLearnMore"), 0, 1);
  heading->setColumnStretch(0, 1);
  layout->addLayout(heading);

  auto* power = new QGroupBox(TranslatedText(*this, "Power Options"));
  auto* power_layout = new QVBoxLayout(power);
  power_layout->addSpacing(10);
  power_layout->addWidget(new CAccLabel(TranslatedText(*this, "Preserves battery life when running on battery")));
  power_layout->addWidget(m_stopOnBattery);
  power_layout->addWidget(m_doNotStartOnBattery);
  layout->addWidget(power);

  layout->addSpacing(10);
  auto* schedules = new QGroupBox(TranslatedText(*this, "Schedules"));
  auto* schedules_layout = new QVBoxLayout(schedules);
  schedules_layout->addSpacing(10);
  schedules_layout->addWidget(m_runMissed);
  schedules_layout->addWidget(m_wake);
  layout->addWidget(schedules);

  layout->addSpacing(10);
  auto* external = new QGroupBox(TranslatedText(*this, "USB and FireWire drives"));
  auto* external_layout = new QVBoxLayout(external);
  external_layout->addSpacing(10);
  auto* advice = new CAccLabel(TranslatedText(
      *this,
      "Prior to defragmenting USB/Firewire drives, verify that the drive is on Windows hardware compability list and "
      "that defragmentation is supported on the drive. Microsoft also recommends that Write Caching be disabled for "
      "these drives."));
  // Without wrapping, this long text would demand its full width on one line and widen the pane,
  // and with it the whole dialog.
  advice->setWordWrap(true);
  external_layout->addWidget(advice);
  external_layout->addWidget(m_flashDrives);
  external_layout->addWidget(m_externalHardDrives);
  layout->addWidget(external);

  layout->addStretch();
  layout->addWidget(m_restoreButton, 0, Qt::AlignRight);
  layout->addSpacing(1);

  connect(m_restoreButton, &QPushButton::clicked, this, &COptionsOptimizer::RestoreDefaults);
  RestoreDefaults();
}

COptionsOptimizer::~COptionsOptimizer() = default;

// All six values are read into locals before a box changes, so a failure halfway leaves the pane
// as it was. The chain stops at the first failing call, and hr then holds that call's code. Flag 1
// belongs to stopping on battery, flag 2 to not starting; Save has to keep the same pairing.
HRESULT COptionsOptimizer::Load(CNq2ConfigurationInterface& configuration) {
  bool external = false, flash = false, power2 = false, power1 = false, wake = false, missed = false;
  HRESULT hr = S_OK;
  if (FAILED(hr = configuration.GetAllowExternalHardDrives(external)) ||
      FAILED(hr = configuration.GetAllowFlashDrives(flash)) ||
      FAILED(hr = configuration.GetPowerManagementFlag2(power2)) ||
      FAILED(hr = configuration.GetPowerManagementFlag1(power1)) ||
      FAILED(hr = configuration.GetWakeForSchedules(wake)) || FAILED(hr = configuration.GetRunMissedSchedules(missed)))
    return hr;
  m_stopOnBattery->setChecked(power1);
  m_doNotStartOnBattery->setChecked(power2);
  m_runMissed->setChecked(missed);
  m_wake->setChecked(wake);
  m_externalHardDrives->setChecked(external);
  m_flashDrives->setChecked(flash);
  return S_OK;
}

// Unlike Load, this can take effect in part: the setters run one by one and nothing is rolled
// back. If the third fails, both drive switches are already written, while flag 1, waking and
// missed runs keep their stored values, and the refresh below is skipped.
HRESULT COptionsOptimizer::Save(CNq2ConfigurationInterface& configuration) {
  const bool power1 = m_stopOnBattery->isChecked();
  const bool power2 = m_doNotStartOnBattery->isChecked();
  const bool missed = m_runMissed->isChecked();
  const bool wake = m_wake->isChecked();
  const bool external = m_externalHardDrives->isChecked();
  const bool flash = m_flashDrives->isChecked();
  HRESULT hr = S_OK;
  if (FAILED(hr = configuration.SetAllowExternalHardDrives(external)) ||
      FAILED(hr = configuration.SetAllowFlashDrives(flash)) ||
      FAILED(hr = configuration.SetPowerManagementFlag2(power2)) ||
      FAILED(hr = configuration.SetPowerManagementFlag1(power1)) ||
      FAILED(hr = configuration.SetWakeForSchedules(wake)) || FAILED(hr = configuration.SetRunMissedSchedules(missed)))
    return hr;
  // Reached once all six settings are stored, so that the lists are read again under the new drive
  // switches. The callback may be empty, and calling an empty std::function throws, hence the
  // test.
  if (m_refreshDriveLists) m_refreshDriveLists();
  m_traces.RefreshShredderModel();
  return S_OK;
}

// Changes the boxes alone; the agent learns of the defaults when Save runs. The notebook also
// calls this when Load fails, and then skips the pane's Save so that these values do not replace
// the stored ones.
void COptionsOptimizer::RestoreDefaults() {
  m_stopOnBattery->setChecked(true);
  m_doNotStartOnBattery->setChecked(true);
  m_runMissed->setChecked(false);
  m_wake->setChecked(false);
  m_externalHardDrives->setChecked(true);
  m_flashDrives->setChecked(true);
}
