/*
 * Lets the user choose how often updates are looked for and whether to be asked before installing,
 * and shows when the last check ran. The prompt setting goes through the configuration interface,
 * while the period and the last run come from the agent client, so Load and Save need both.
 * Periods travel as days and are shown as combo box positions; a number of days without an entry
 * is remembered separately and saved again unless the user picks an entry or restores the
 * defaults.
 */
#include "gui/pages/options/OptionsUpdatePane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLocale>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "gui/clients/AgentAccess.h"
#include "gui/clients/Nq2AgentInterface.h"
#include "gui/clients/Nq2ConfigurationInterface.h"
#include "gui/core/Controller.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/OleDate.h"
#include "gui/pages/options/OptionsPaneParts.h"
#include "gui/pages/options/OptionsTexts.h"
#include "win/core.h"

namespace {

// The order must match the entries added in CreateUpdatePeriodComboBox, since a position in the
// box is used as an index here. The closing 0 stands for "Manually".
constexpr int kPeriodDays[] = {7, 14, 31, 0};
constexpr int kPeriodCount = 4;
// How long CheckNow lets the update program start before it reads the
// last check again.
constexpr unsigned long kCheckStartMs = 200;

}  // namespace

// An index outside the table, such as the -1 of a box with no selection, gives 0 days, the same as
// "Manually".
int UpdatePeriodIndexToDays(int index) { return index >= 0 && index < kPeriodCount ? kPeriodDays[index] : 0; }

// Unknown day counts fall back to index 0, so a caller that must tell them from a real 7 has to
// convert the index back and compare, as Load does.
int UpdatePeriodDaysToIndex(int days) {
  for (int index = 0; index < kPeriodCount; ++index)
    if (kPeriodDays[index] == days) return index;
  return 0;
}

QComboBox* CreateUpdatePeriodComboBox(bool manually) {
  // A free function has no window of its own to supply the translation context, so it makes one
  // with the same name the pane uses.
  const CTranslatable texts("Calvorix");
  auto* box = new QComboBox;
  box->addItem(TranslatedText(texts, "Every week"));
  box->addItem(TranslatedText(texts, "Every two weeks"));
  box->addItem(TranslatedText(texts, "Every month"));
  // Added last, so leaving it out does not shift the positions of the other entries.
  if (manually) box->addItem(TranslatedText(texts, "Manually"));
  box->setMinimumWidth(150);
  return box;
}

COptionsUpdatePane::COptionsUpdatePane(const COptionsNotebookParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable("Calvorix"),
      m_app(parts.app),
      m_periodBox(CreateUpdatePeriodComboBox(true)),
      m_checkNowButton(new QPushButton(TranslatedText(*this, "Check now"))),
      m_lastCheckLabel(new CAccLabel),
      m_promptBox(new QCheckBox(TranslatedText(*this, "Prompt prior to installing update"))),
      m_restoreButton(new QPushButton(TranslatedText(*this, "Restore Defaults"))),
      m_learnMore(NewLearnMoreLink("OptionsUpdateLearnMore")) {
  auto* layout = new QVBoxLayout(this);
  AddPaneBanner(layout, TranslatedText(*this, "Check for Update"));
  layout->addWidget(
      new CAccLabel(TranslatedText(*this, "Automatically check for update.  Requires an internet connection.")), 0,
      Qt::AlignLeft);
  layout->addWidget(m_learnMore, 0, Qt::AlignRight);
  layout->addWidget(m_lastCheckLabel, 0, Qt::AlignLeft);
  layout->addSpacing(10);
  auto* grid = new QGridLayout;
  auto* periodCaption = new CAccLabel(TranslatedText(*this, "Check for update:"));
  periodCaption->setBuddy(m_periodBox);  // names the box for screen readers
  grid->addWidget(periodCaption, 0, 0);
  grid->addWidget(m_periodBox, 0, 1);
  grid->addWidget(m_checkNowButton, 0, 2);
  grid->setRowMinimumHeight(1, 20);
  grid->addWidget(m_promptBox, 2, 0, 1, 3);
  grid->setRowMinimumHeight(3, 20);
  grid->setRowStretch(4, 1);
  grid->addWidget(m_restoreButton, 5, 2);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  layout->addSpacing(10);

  connect(m_restoreButton, &QPushButton::clicked, this, &COptionsUpdatePane::RestoreDefaults);
  connect(m_checkNowButton, &QPushButton::clicked, this, &COptionsUpdatePane::CheckNow);
  // Only the user's choice drops a stored period the box cannot show.
  connect(m_periodBox, &QComboBox::activated, this, [this] { m_unshownDays.reset(); });
  ShowLastAutoUpdateCheck();
  RestoreDefaults();
}

COptionsUpdatePane::~COptionsUpdatePane() = default;

HRESULT COptionsUpdatePane::Load(CNq2ConfigurationInterface& configuration) {
  bool confirm = false;
  if (HRESULT hr = configuration.GetAutoUpdateConfirmInstall(confirm); FAILED(hr)) return hr;
  CNq2AgentInterface* agent = ApplicationAgentClient();
  // Without an agent the load fails before any widget has changed.
  if (!agent) return E_FAIL;
  int days = 0;
  if (HRESULT hr = agent->GetAutoUpdatePeriod(days); FAILED(hr)) return hr;
  const int index = UpdatePeriodDaysToIndex(days);
  m_periodBox->setCurrentIndex(index);
  m_unshownDays.reset();
  // With 10 days stored, the index is 0, which converts back to 7; the two differ, so 10 is
  // remembered while the box shows "Every week". With 14 the index is 1, the values agree and
  // nothing is remembered.
  if (UpdatePeriodIndexToDays(index) != days) m_unshownDays = days;
  m_promptBox->setChecked(confirm);
  return S_OK;
}

HRESULT COptionsUpdatePane::Save(CNq2ConfigurationInterface& configuration) {
  // Stored before the agent is asked for, so this setting stays written even when the period
  // cannot be saved.
  if (HRESULT hr = configuration.SetAutoUpdateConfirmInstall(m_promptBox->isChecked()); FAILED(hr)) return hr;
  CNq2AgentInterface* agent = ApplicationAgentClient();
  if (!agent) return E_FAIL;
  const int days = m_unshownDays ? *m_unshownDays : UpdatePeriodIndexToDays(m_periodBox->currentIndex());
  if (HRESULT hr = agent->SetAutoUpdateSchedule(days); FAILED(hr)) return hr;
  return S_OK;
}

void COptionsUpdatePane::RestoreDefaults() {
  // Selecting an entry from code does not emit activated, so the remembered period has to be
  // dropped by hand.
  m_unshownDays.reset();
  m_promptBox->setChecked(true);
  m_periodBox->setCurrentIndex(0);
}

void COptionsUpdatePane::CheckNow() {
  m_app.CheckForUpdates();
  // Blocks the calling thread for the whole wait. A check that has not been recorded by then
  // leaves the previous date on the label.
  QThread::msleep(kCheckStartMs);
  ShowLastAutoUpdateCheck();
}

void COptionsUpdatePane::ShowLastAutoUpdateCheck() {
  // A last run that cannot be read has no date, like one that never ran.
  DATE utc = 0;
  CNq2AgentInterface* agent = ApplicationAgentClient();
  // Set back to 0 on failure, whatever the call may have stored in it.
  if (!agent || FAILED(agent->GetAutoUpdateLastRun(utc))) utc = 0;
  double local = 0;
  VariantTimeUtcToLocal(utc, &local);
  // The dates count days, so values below 1 mean no real date. The local value is tested too: it
  // stays 0 if the conversion stores nothing, and a zone behind UTC can move a small value such as
  // 1.1 below 1.
  if (utc < 1.0 || local < 1.0) {
    m_lastCheckLabel->setText(TranslatedText(*this, "Last automatic update check: Never"));
    return;
  }
  const QDateTime when = VariantTimeToDateTime(local);
  // A date that cannot be converted leaves the part after the colon blank.
  const QString text = when.isNull() ? QString() : QLocale::system().toString(when, QLocale::ShortFormat);
  m_lastCheckLabel->setText(TranslatedText(*this, "Last automatic update check: %1").arg(text));
}
