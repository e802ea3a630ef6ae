/*
 * Shows the agent's performance-check schedule and lets the user edit it or start a check at once.
 * The constructor builds the controls and reads the schedule to enable or grey the fields; Load
 * then fills them, and Save sends the whole schedule back to the agent. A period of 0 days stands
 * for a schedule that runs once, and m_shownForRunOnce carries that from Load to Save. The agent
 * client is fetched anew for each operation and may be null.
 */
#include "gui/pages/options/OptionsHealthMonitor.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "gui/clients/AgentAccess.h"
#include "gui/clients/Nq2AgentInterface.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/PeriodEdit.h"
#include "gui/pages/options/OptionsPaneParts.h"
#include "gui/pages/options/OptionsTexts.h"
#include "win/core.h"

namespace {

// How far ahead CheckNow dates a schedule it has to create: on 1 March it is set for 8 March.
constexpr int kRunOnceLeadDays = 7;

// Gives 0 while there is no erase-traces model.
unsigned AvailableBrowsers(const CModelSet& models) {
  return models.EraseTraces() ? models.EraseTraces()->AvailableBrowsers() : 0;
}

}  // namespace

COptionsHealthMonitor::COptionsHealthMonitor(const COptionsNotebookParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable("Calvorix"),
      m_models(parts.models),
      m_monitorBox(new QCheckBox(TranslatedText(*this, "Monitor the computers performance (Recommended)"))),
      m_checkNowButton(new QPushButton(TranslatedText(*this, "Check now"))),
      m_restoreButton(new QPushButton(TranslatedText(*this, "Restore Defaults"))),
      m_nextDate(new QDateEdit),
      m_nextTime(new QTimeEdit),
      m_period(new CPeriodEdit),
      m_lastCheckLabel(new CAccLabel) {
  CreateControls();
  bool disabled = true;
  QDateTime last_run, next_run;
  int days = 0;
  CNq2AgentInterface* agent = ApplicationAgentClient();
  const bool read = agent && agent->GetAnalyzeScheduleState(disabled, last_run, next_run, days);
  // Called directly because Load's setChecked sends stateChanged only on a change: for a disabled
  // schedule the box is unticked already, and without this call the fields would stay enabled
  // beneath it. An unreadable schedule counts as disabled.
  MonitorHealthStateChanged(read && !disabled ? Qt::Checked : Qt::Unchecked);
  connect(m_checkNowButton, &QPushButton::clicked, this, &COptionsHealthMonitor::CheckNow);
  connect(m_restoreButton, &QPushButton::clicked, this, &COptionsHealthMonitor::RestoreDefaults);
  connect(m_monitorBox, &QCheckBox::stateChanged, this, &COptionsHealthMonitor::MonitorHealthStateChanged);
}

COptionsHealthMonitor::~COptionsHealthMonitor() = default;

void COptionsHealthMonitor::CreateControls() {
  m_nextDate->setCalendarPopup(true);
  m_nextDate->setFixedSize(m_nextDate->sizeHint());
  m_nextTime->setFixedSize(m_nextTime->sizeHint());
  auto* layout = new QVBoxLayout(this);
  AddPaneBanner(layout, TranslatedText(*this, "Performance Monitoring"));
  auto* heading = new QHBoxLayout;
  heading->addWidget(new CAccLabel(TranslatedText(*this, "Configure advanced settings")));
  heading->addStretch();
  heading->addWidget(NewLearnMoreLink("OptionsHealthMonitorLearnMore"));
  layout->addLayout(heading);
  layout->addWidget(m_monitorBox);

  auto* grid = new QGridLayout;
  grid->setColumnMinimumWidth(1, 200);
  // labels and fields run in step, one entry per grid row; the first row has no field because its
  // value is a plain label. A new order must also reach labels[3] and the addWidget rows below.
  const char* labels[] = {"Last performance check:", "Next performance check:", "At:", "Continue every:"};
  // Each caption names its field for assistive tools too.
  QWidget* const fields[] = {nullptr, m_nextDate, m_nextTime, m_period};
  for (int row = 0; row < 4; ++row) {
    auto* caption = new CAccLabel(TranslatedText(*this, labels[row]));
    if (fields[row] != nullptr) caption->setBuddy(fields[row]);
    grid->addWidget(caption, row, 0, Qt::AlignRight);
  }
  m_period->SetAccessibleName(TranslatedText(*this, labels[3]));
  grid->addWidget(m_lastCheckLabel, 0, 1);
  grid->addWidget(m_checkNowButton, 0, 2);
  grid->addWidget(m_nextDate, 1, 1);
  grid->addWidget(m_nextTime, 2, 1);
  grid->addWidget(m_period, 3, 1);
  layout->addLayout(grid);
  layout->addSpacing(50);
  layout->addStretch();
  layout->addWidget(m_restoreButton, 0, Qt::AlignRight);

  if (CNq2AgentInterface* agent = ApplicationAgentClient()) {
    connect(agent, &CNq2AgentInterface::ScheduleStarted, this, &COptionsHealthMonitor::UpdateButtons);
    connect(agent, &CNq2AgentInterface::ScheduleStopped, this, &COptionsHealthMonitor::UpdateButtons);
  }
  UpdateButtons();
}

HRESULT COptionsHealthMonitor::Load(CNq2ConfigurationInterface&) {
  m_lastCheckLabel->setText(TranslatedText(*this, "Never"));
  bool disabled = true;
  QDateTime last_run, next_run;
  int days = 0;
  CNq2AgentInterface* agent = ApplicationAgentClient();
  if (!agent) return E_FAIL;
  if (!agent->GetAnalyzeScheduleState(disabled, last_run, next_run, days)) {
    // No schedule yet: the defaults are what there is, and saving them
    // makes the schedule. A schedule that could not be read is another
    // matter: the notebook must not save defaults over it.
    bool exists = true;
    if (FAILED(agent->HasAnalyzeSchedule(exists)) || exists) return E_FAIL;
    RestoreDefaults();
    // S_FALSE tells the caller that the pane shows defaults and not a stored schedule.
    return S_FALSE;
  }
  m_monitorBox->setChecked(!disabled);
  if (!last_run.isNull()) m_lastCheckLabel->setText(QLocale::system().toString(last_run, QLocale::ShortFormat));
  if (!next_run.isNull()) {
    m_nextDate->setDate(next_run.date());
    m_nextTime->setTime(next_run.time());
  }
  m_period->SetDays(days);
  // The period editor may show 0 days as some other number. What it shows is remembered, after
  // SetDays and only for a run-once schedule, so that Save can recognise an unchanged value.
  m_shownForRunOnce.reset();
  if (days == 0) m_shownForRunOnce = m_period->GetDays();
  return S_OK;
}

HRESULT COptionsHealthMonitor::Save(CNq2ConfigurationInterface&) {
  const bool disabled = !m_monitorBox->isChecked();
  const QDateTime start(m_nextDate->date(), m_nextTime->time(), Qt::LocalTime);
  const int shown = m_period->GetDays();
  // If the editor shows 1 for a stored 0, leaving it at 1 writes 0 again and choosing 14 writes
  // 14. With nothing remembered, the shown number is written as it is.
  const int days = m_shownForRunOnce && *m_shownForRunOnce == shown ? 0 : shown;
  CNq2AgentInterface* agent = ApplicationAgentClient();
  // An unticked box still sends date, time and period, with the schedule marked as disabled.
  if (!agent || !agent->CreateAnalyzeSchedule(AvailableBrowsers(m_models), disabled, start, days)) return E_FAIL;
  return S_OK;
}

void COptionsHealthMonitor::RestoreDefaults() {
  m_monitorBox->setChecked(true);
  // Date and time come from one reading of the clock, so they fit together even around midnight:
  // 23:59 on the 5th gives 23:59 on the 6th.
  const QDateTime tomorrow = QDateTime::currentDateTime().addDays(1);
  m_nextDate->setDate(tomorrow.date());
  m_nextTime->setTime(tomorrow.time());
  m_period->SetDays(kDefaultPeriodDays);
  // Otherwise Save would write 0 if the default period equalled the remembered number.
  m_shownForRunOnce.reset();
}

void COptionsHealthMonitor::CheckNow() {
  CNq2AgentInterface* agent = ApplicationAgentClient();
  if (!agent) return;
  // Only an answer that there is no schedule makes one: a schedule the
  // agent merely failed to read is the user's and stays as it is.
  bool exists = true;
  // The new schedule is created disabled with a period of 0, so a single check does not switch
  // regular monitoring on. The pane's unsaved edits are not sent.
  if (SUCCEEDED(agent->HasAnalyzeSchedule(exists)) && !exists)
    agent->CreateAnalyzeSchedule(AvailableBrowsers(m_models), true,
                                 QDateTime::currentDateTime().addDays(kRunOnceLeadDays), 0);
  agent->RunAnalyzeNow();
}

void COptionsHealthMonitor::MonitorHealthStateChanged(int state) {
  // Check now and Restore Defaults do not depend on the box.
  const bool enabled = state == Qt::Checked;
  m_nextDate->setEnabled(enabled);
  m_nextTime->setEnabled(enabled);
  m_period->setEnabled(enabled);
}

void COptionsHealthMonitor::UpdateButtons() { m_checkNowButton->setEnabled(!m_models.Schedule().IsRunning()); }
