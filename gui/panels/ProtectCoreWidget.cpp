// The erase-traces settings block (see ProtectCoreWidget.h).
#include "gui/panels/ProtectCoreWidget.h"

#include <QSettings>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/core/ModelEraseTraces.h"
#include "gui/core/TracesArea.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/GradientBanner.h"
#include "gui/foundation/WrappingRowLayout.h"
#include "gui/panels/EraseTracesOptionsWidget.h"
#include "gui/panels/WhenToDoItWizardWidget.h"
#include "win/core.h"
#include "win/sysinfo.h"

namespace {

constexpr int kRestoreDefaultsMinimumWidth = 88;
constexpr int kWideUnselectAllMinimumWidth = 100;
constexpr int kOptionsSpacing = 30;
const char* const kSelectionsGroup = "Selections";
const char* const kOptionsKey = "Erase Traces Options";
const char* const kBrowsersKey = "Erase Traces Browsers";

}  // namespace

CProtectCoreWidget::CProtectCoreWidget(const CProtectCoreParts& parts, int available_browsers, bool with_layout,
                                       bool wizard, int wizard_argument, bool no_persistence, QWidget* parent,
                                       Qt::WindowFlags flags)
    : QFrame(parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_traces(parts.traces),
      m_model(parts.model),
      m_settings(parts.settings),
      m_availableBrowsers(available_browsers),
      m_noPersistence(no_persistence) {
  if (!with_layout) return;
  auto* layout = new QVBoxLayout(this);
  // Inside a dialog the dialog's own margins are enough: the trace texts
  // need the width.
  if (no_persistence) layout->setContentsMargins(0, 0, 0, 0);
  if (wizard) layout->addWidget(new CGradientWizardBanner(Tr("Erase All Traces"), QString(), this));
  layout->addLayout(BuildSettingsRow());
  if (wizard) {
    m_when = new CWhenToDoItWizardWidget(WhenToDoItFeature_EraseTraces, wizard_argument != 0, this);
    layout->addWidget(m_when);
    layout->addStretch();
    connect(m_when, &CWhenToDoItWizardWidget::RunNow, this, &CProtectCoreWidget::RunNow);
  }
}

CProtectCoreWidget::~CProtectCoreWidget() {
  if (!m_noPersistence && m_options) SaveSettings();
}

QLayout* CProtectCoreWidget::BuildSettingsRow() {
  m_options = new CEraseTracesOptionsWidget(static_cast<DWORD>(m_availableBrowsers), this);
  m_selectAll = new QPushButton(Tr("Select All"), this);
  m_unselectAll = new QPushButton(Tr("Unselect All"), this);
  m_restoreDefaults = new QPushButton(Tr("Restore Defaults"), this);
  // At least its text's width: a narrow window squeezes the options, never
  // the button's caption.
  m_restoreDefaults->ensurePolished();
  m_restoreDefaults->setMinimumWidth(std::max(kRestoreDefaultsMinimumWidth, m_restoreDefaults->sizeHint().width()));
  if (PRIMARYLANGID(GetUserDefaultLangID()) == LANG_JAPANESE)
    m_unselectAll->setMinimumWidth(kWideUnselectAllMinimumWidth);
  m_learnMore = new CClickHereWidget(this);
  m_learnMore->SetHelpKey(QStringLiteral("ProtectMainWidgetLearnMore"));
  if (m_noPersistence) m_learnMore->hide();

  auto* buttons = new QVBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_selectAll);
  buttons->addWidget(m_unselectAll);
  buttons->addWidget(m_restoreDefaults);
  buttons->addStretch();
  // One row where the page is wide enough; on a narrow one the buttons and
  // the link go on below the options rather than past the page's edge.
  auto* row = new CWrappingRowLayout;
  row->AddWidget(m_options);
  row->AddLayout(buttons, kOptionsSpacing);
  row->AddStretch();
  row->AddWidget(m_learnMore, Qt::AlignTop);

  // Defaults and stored choices before the connections: they reach the
  // model but not the controller.
  SetOptions(kDefaultOptions, kDefaultBrowsers);
  LoadSettings();
  connect(m_selectAll, &QPushButton::clicked, m_options, &CEraseTracesOptionsWidget::SelectAll);
  connect(m_unselectAll, &QPushButton::clicked, m_options, &CEraseTracesOptionsWidget::ClearAll);
  connect(m_restoreDefaults, &QPushButton::clicked, this, &CProtectCoreWidget::RestoreDefaults);
  connect(m_options, &CEraseTracesOptionsWidget::OptionsChanged, this, &CProtectCoreWidget::OnOptionsChanged);
  return row;
}

// Embedded in the schedule's dialog the widget edits its own copy: the
// dialog's opener hands the masks on after OK, so Cancel changes nothing.
void CProtectCoreWidget::SetOptions(DWORD options, DWORD browsers) {
  if (m_options) m_options->SetOptions(options, browsers);
  if (m_noPersistence) return;
  m_model.SetCleaningMethod(options);
  m_model.SetSelectedBrowsers(browsers);
}

DWORD CProtectCoreWidget::Options() const { return m_options ? m_options->Options() : 0; }
DWORD CProtectCoreWidget::Browsers() const { return m_options ? m_options->Browsers() : 0; }
int CProtectCoreWidget::WhenChoice() const { return m_when ? m_when->GetChoice() : 0; }
void CProtectCoreWidget::SetWhenChoice(int choice) {
  if (m_when) m_when->SetChoice(choice);
}

void CProtectCoreWidget::EnableInput(bool enable) {
  for (QWidget* widget : {static_cast<QWidget*>(m_options), static_cast<QWidget*>(m_selectAll),
                          static_cast<QWidget*>(m_unselectAll), static_cast<QWidget*>(m_restoreDefaults)})
    if (widget) widget->setEnabled(enable);
}

void CProtectCoreWidget::RestoreDefaults() {
  SetOptions(kDefaultOptions, kDefaultBrowsers);
  if (m_noPersistence) return;
  m_traces.ResetTraceOptions();
}

void CProtectCoreWidget::OnOptionsChanged(DWORD options, DWORD browsers) {
  if (m_noPersistence) return;
  m_traces.SetTraceOptions(options, browsers);
}

void CProtectCoreWidget::LoadSettings() {
  if (m_noPersistence) return;
  QSettings& settings = m_settings;
  settings.beginGroup(kSelectionsGroup);
  const QVariant options = settings.value(kOptionsKey);
  const QVariant browsers = settings.value(kBrowsersKey);
  settings.endGroup();
  bool options_ok = false, browsers_ok = false;
  const uint options_value = options.toUInt(&options_ok);
  const uint browsers_value = browsers.toUInt(&browsers_ok);
  // Both or nothing: half a choice would mix stored and default masks.
  if (options_ok && browsers_ok) SetOptions(options_value, browsers_value);
}

void CProtectCoreWidget::SaveSettings() {
  QSettings& settings = m_settings;
  settings.beginGroup(kSelectionsGroup);
  settings.setValue(kOptionsKey, static_cast<uint>(Options()));
  settings.setValue(kBrowsersKey, static_cast<uint>(Browsers()));
  settings.endGroup();
}
