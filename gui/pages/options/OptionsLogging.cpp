/*
 * Edits two bits of the agent's log destination through two check boxes, and shows or empties the
 * logs on request. Load turns the stored mask into ticks and Save merges the ticks into a freshly
 * read mask, so the boxes hold the state between the two calls. Viewing and clearing stand outside
 * that cycle: they use the application's agent client directly and take effect at once, whether
 * the dialog later ends with OK or Cancel.
 */
#include "gui/pages/options/OptionsLogging.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/clients/AgentAccess.h"
#include "gui/clients/Nq2AgentInterface.h"
#include "gui/clients/Nq2ConfigurationInterface.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/BaseStyleWidget.h"
#include "gui/foundation/CleanerLogPath.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/pages/options/LogViewDlg.h"
#include "gui/pages/options/OptionsPaneParts.h"
#include "gui/pages/options/OptionsTexts.h"
#include "win/core.h"

// The controls are made without a parent; adding them to the layouts gives them their Qt owner.
// The closing RestoreDefaults puts the boxes in a defined state before Load has run.
COptionsLogging::COptionsLogging(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable("Calvorix"),
      m_databaseBox(new QCheckBox(TranslatedText(*this, "Calvorix log"))),
      m_eventLogBox(new QCheckBox(TranslatedText(*this, "Windows Application Event log"))),
      m_viewButton(new QPushButton(TranslatedText(*this, "View Log"))),
      m_clearButton(new QPushButton(TranslatedText(*this, "Clear Log"))),
      m_restoreButton(new QPushButton(TranslatedText(*this, "Restore Defaults"))),
      m_learnMore(NewLearnMoreLink("OptionsLoggingLearnMore")) {
  auto* layout = new QVBoxLayout(this);
  AddPaneBanner(layout, TranslatedText(*this, "Logging"));
  auto* heading = new QGridLayout;
  auto* text = new CAccLabel(TranslatedText(
      *this, "Detailed information about Calvorix operations. Used for diagnostic and troubleshooting purposes."));
  text->setWordWrap(true);
  heading->addWidget(text, 0, 0);
  heading->addWidget(m_learnMore, 0, 1);
  heading->setColumnStretch(0, 1);
  layout->addLayout(heading);

  auto* group = new QGroupBox(TranslatedText(*this, "Log Destination"));
  auto* group_layout = new QVBoxLayout(group);
  group_layout->addSpacing(10);
  group_layout->addWidget(m_databaseBox);
  group_layout->addWidget(m_eventLogBox);
  layout->addWidget(group);
  layout->addSpacing(10);

  auto* buttons = new CBaseStyleWidget;
  auto* button_layout = new QHBoxLayout(buttons);
  button_layout->addStretch();
  button_layout->addWidget(m_viewButton, 0, Qt::AlignRight);
  button_layout->addWidget(m_clearButton, 0, Qt::AlignRight);
  layout->addWidget(buttons);
  layout->addStretch();
  layout->addWidget(m_restoreButton, 0, Qt::AlignRight);
  layout->addSpacing(10);

  // The notebook finds this button by its caption, cuts this connection and asks the user before
  // it calls RestoreDefaults itself.
  connect(m_restoreButton, &QPushButton::clicked, this, &COptionsLogging::RestoreDefaults);
  connect(m_viewButton, &QPushButton::clicked, this, &COptionsLogging::ViewLog);
  connect(m_clearButton, &QPushButton::clicked, this, &COptionsLogging::ClearLog);
  RestoreDefaults();
}

COptionsLogging::~COptionsLogging() = default;

// A failed read returns before either box is touched. A mask of 6 ticks the event log box alone: 6
// & 1 is 0, 6 & 2 is 2.
HRESULT COptionsLogging::Load(CNq2ConfigurationInterface& configuration) {
  long destination = 0;
  if (HRESULT hr = configuration.GetLogDestination(destination); FAILED(hr)) return hr;
  m_databaseBox->setChecked((destination & kDatabaseLog) != 0);
  m_eventLogBox->setChecked((destination & kEventLog) != 0);
  return S_OK;
}

HRESULT COptionsLogging::Save(CNq2ConfigurationInterface& configuration) {
  const bool database = m_databaseBox->isChecked();
  const bool event_log = m_eventLogBox->isChecked();
  long destination = 0;
  if (HRESULT hr = configuration.GetLogDestination(destination); FAILED(hr)) return hr;
  // Clearing both bits first lets an unticked box switch its log off while the other bits survive.
  // With 7 stored and just the event log ticked, 7 & ~3 leaves 4, and adding 2 writes 6.
  destination &= ~(kDatabaseLog | kEventLog);
  if (database) destination |= kDatabaseLog;
  if (event_log) destination |= kEventLog;
  if (HRESULT hr = configuration.SetLogDestination(destination); FAILED(hr)) return hr;
  return S_OK;
}

void COptionsLogging::RestoreDefaults() {
  m_databaseBox->setChecked(true);
  m_eventLogBox->setChecked(true);
}

void COptionsLogging::ViewLog() {
  CLogViewDlg viewer(ApplicationAgentClient(), nullptr);
  viewer.ReLoadInfo();
  viewer.exec();
}

void COptionsLogging::ClearLog() {
  if (QMessageBox::question(this, TranslatedText(*this, "Clear Log?"),
                            TranslatedText(*this, "Are you sure you wish to clear the log?"),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
    return;
  CNq2AgentInterface* agent = ApplicationAgentClient();
  // With no agent client the clear counts as failed, so the report stays untouched and the user
  // sees the text for E_FAIL.
  const HRESULT cleared = agent ? agent->ClearLog() : E_FAIL;
  // The agent decides who may empty the log; when it refuses, the report
  // is left as it is too, so the two logs stay in step.
  if (FAILED(cleared)) {
    QMessageBox::warning(this, TranslatedText(*this, "Log Error"),
                         TranslatedText(*this, "An error occurred while trying to clear the log") +
                             QStringLiteral("\n\n") + FailureText(cleared),
                         QMessageBox::Ok);
    return;
  }
  // By now the agent's log has been emptied, and a failure here does not bring it back.
  if (!EmptyCleanerLog(GetCleanerLogPath()))
    QMessageBox::warning(this, TranslatedText(*this, "Log Error"),
                         TranslatedText(*this, "An error occurred while trying to clear the log"), QMessageBox::Ok);
}
