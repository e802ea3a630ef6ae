/*
 * Offers three priority classes as radio buttons and disk throttling as a check box, and carries
 * both to and from the configuration. Load maps the stored class to a button and Save maps the
 * button back. A stored class without a button is remembered beside the widgets and takes
 * precedence in ChosenPriority until the user clicks a button or restores the defaults.
 */
#include "gui/pages/options/OptionsSystemResource.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "gui/clients/Nq2ConfigurationInterface.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/pages/options/OptionsPaneParts.h"
#include "gui/pages/options/OptionsTexts.h"
#include "win/core.h"

COptionsSystemResource::COptionsSystemResource(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable("Calvorix"),
      m_idleButton(new QRadioButton(TranslatedText(
          *this, "Idle - Limits CPU resource usage. May take longer for disk optimization pass to run."))),
      m_normalButton(new QRadioButton(TranslatedText(*this, "Normal - Run at a normal CPU priority (Recommended)"))),
      m_turboButton(new QRadioButton(TranslatedText(
          *this, "Turbo - Run at a higher CPU priority.  May result in other applications taking longer to run."))),
      m_throttleBox(
          new QCheckBox(TranslatedText(*this, "Monitor and throttle - Suspend disk optimization when drive is busy."))),
      m_restoreButton(new QPushButton(TranslatedText(*this, "Restore Defaults"))),
      m_learnMore(NewLearnMoreLink("OptionsSystemResourceLearnMore")) {
  auto* layout = new QVBoxLayout(this);
  AddPaneBanner(layout, TranslatedText(*this, "System Resource Usage"));
  auto* heading = new QGridLayout;
  heading->addWidget(new CAccLabel(TranslatedText(*this, "Limit system resources used during disk optimization.")), 0,
                     0);
  heading->addWidget(m_learnMore, 0, 1);
  heading->setColumnStretch(0, 1);
  layout->addLayout(heading);

  auto* cpu_group = new QGroupBox(TranslatedText(*this, "CPU Priority"));
  auto* cpu_layout = new QVBoxLayout(cpu_group);
  cpu_layout->addSpacing(10);
  // The buttons share the group box as parent, which makes them exclusive. The clicked signal is
  // used because setChecked does not emit it: Load and RestoreDefaults can select a button without
  // running this handler.
  for (QRadioButton* button : {m_idleButton, m_normalButton, m_turboButton}) {
    cpu_layout->addWidget(button);
    // Only the user's choice drops a stored class the pane cannot show.
    connect(button, &QRadioButton::clicked, this, [this] { m_unshownPriority.reset(); });
  }
  layout->addWidget(cpu_group);
  layout->addSpacing(10);

  auto* io_group = new QGroupBox(TranslatedText(*this, "Disk I/O"));
  auto* io_layout = new QVBoxLayout(io_group);
  io_layout->addSpacing(10);
  io_layout->addWidget(m_throttleBox);
  layout->addWidget(io_group);
  layout->addStretch(1);
  layout->addWidget(m_restoreButton, 0, Qt::AlignRight);
  layout->addSpacing(10);

  connect(m_restoreButton, &QPushButton::clicked, this, &COptionsSystemResource::RestoreDefaults);
  // Gives the widgets a defined state even if Load is not called or fails.
  RestoreDefaults();
}

COptionsSystemResource::~COptionsSystemResource() = default;

HRESULT COptionsSystemResource::Load(CNq2ConfigurationInterface& configuration) {
  bool throttling = false;
  if (HRESULT hr = configuration.GetIoThrottling(throttling); FAILED(hr)) return hr;
  long priority = 0;
  // Both values are read before a widget changes, so a failed read leaves the pane as it was.
  if (HRESULT hr = configuration.GetPriorityClass(priority); FAILED(hr)) return hr;
  m_throttleBox->setChecked(throttling);
  // Clears what an earlier load may have left, which would otherwise override the button selected
  // below.
  m_unshownPriority.reset();
  if (priority == kIdlePriority) {
    m_idleButton->setChecked(true);
  } else if (priority == kTurboPriority) {
    m_turboButton->setChecked(true);
  } else {
    m_normalButton->setChecked(true);
    // A stored 0x80, for example, selects "Normal" and is remembered here; saving without a click
    // writes 0x80 again, not 0x20.
    if (priority != kNormalPriority) m_unshownPriority = priority;
  }
  return S_OK;
}

long COptionsSystemResource::ChosenPriority() const {
  // Must come before the buttons are asked, because "Normal" is checked as well while a class is
  // being remembered.
  if (m_unshownPriority) return *m_unshownPriority;
  if (m_turboButton->isChecked()) return kTurboPriority;
  if (m_normalButton->isChecked()) return kNormalPriority;
  if (m_idleButton->isChecked()) return kIdlePriority;
  return kNormalPriority;
}

HRESULT COptionsSystemResource::Save(CNq2ConfigurationInterface& configuration) {
  const long priority = ChosenPriority();
  // The two writes are separate: if the second fails, the throttling setting has already been
  // stored.
  if (HRESULT hr = configuration.SetIoThrottling(m_throttleBox->isChecked()); FAILED(hr)) return hr;
  if (HRESULT hr = configuration.SetPriorityClass(priority); FAILED(hr)) return hr;
  return S_OK;
}

void COptionsSystemResource::RestoreDefaults() {
  // Needed here because checking the button from code does not reach the click handler, and the
  // remembered class would still be saved.
  m_unshownPriority.reset();
  m_normalButton->setChecked(true);
  m_throttleBox->setChecked(true);
}
