// The registry cleaner pane (CleanWidget.h).
#include "gui/pages/registry/CleanWidget.h"
#include "gui/core/AppShared.h"

#include <QSettings>
#include <QVBoxLayout>

#include "gui/core/Controller.h"
#include "gui/core/ModelCleanRegistry.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/WaitCursorGuard.h"
#include "gui/pages/registry/CleanProgressWidget.h"
#include "gui/pages/registry/CleanResultsWidget.h"
#include "gui/pages/registry/CleanStatsWidget.h"
#include "gui/panels/CleanSettingsMainWidget.h"

namespace {

// Builds the pane on its first showing and then follows the controller's broadcasts. A start
// broadcast locks the settings and switches the progress page to running; a stop or completion
// reverses both and refreshes the page. Broadcasts that come before the build are dropped, which
// loses nothing of a run in progress, because building reads the model's current state. The
// splitter's place is restored at the end of the build and saved on destruction.
constexpr unsigned kSummaryChanged = 0x8000;
const char* const kSplitterGroup = "Splitters";
const char* const kCleanerSplitterKey = "Cleaner Splitter";

}  // namespace

CCleanWidget::CCleanWidget(const CCleanWidgetParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_registry(parts.registry),
      m_controller(parts.controller),
      m_models(parts.models),
      m_appSettings(parts.settings) {}

CCleanWidget::~CCleanWidget() { SaveSplitter(); }

void CCleanWidget::showEvent(QShowEvent* event) {
  Initialize();
  QFrame::showEvent(event);
}

// May be called before the pane is shown; a repeated call returns at once, so the widgets are made
// a single time.
void CCleanWidget::Initialize() {
  if (m_built) return;
  CWaitCursorGuard wait;
  m_built = true;
  m_splitter = new QSplitter(this);
  m_splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  m_splitter->setOrientation(Qt::Vertical);
  // Neither half can be dragged down to nothing, and with opaque resizing off the halves change
  // size only when the handle is released.
  m_splitter->setChildrenCollapsible(false);
  m_splitter->setOpaqueResize(false);
  m_settings = new CCleanSettingsWidget(
      {m_registry, m_appSettings}, m_models, [this] { m_controller.SetPane(MainPaneHelmsway); }, m_splitter);
  m_tabs = new QTabWidget(m_splitter);
  // Made before the progress page, whose constructor takes it as the page to show between runs.
  m_results = new CCleanResultsWidget(m_registry, m_models, m_appSettings, false, this);
  m_progress = new CCleanProgressWidget(m_registry, *m_models.CleanRegistry(), m_results, false, true, m_tabs);
  m_statistics = new CCleanStatsWidget(m_models, m_tabs);
  m_tabs->insertTab(0, m_progress, QString::fromStdU16String(TranslateString(*this, "Results")));
  m_tabs->insertTab(1, m_statistics, QString::fromStdU16String(TranslateString(*this, "Statistics")));
  m_splitter->addWidget(m_settings);
  m_splitter->addWidget(m_tabs);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_splitter);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  m_progress->RefreshProgress();
  m_statistics->UpdateChart();
  // A pane first shown while a run goes on follows that run at once.
  const CModelCleanRegistry* model = m_models.CleanRegistry();
  if (model && model->IsBusy())
    EnterRunning();
  else
    EnterIdle();
  // The first refresh ran before the running state was set, so the page is refreshed again under
  // the right one.
  m_progress->RefreshProgress();
  // Comes last because the saved sizes apply to widgets already in the splitter.
  RestoreSplitter();
}

// A pane that was never built has no splitter, and returning here leaves the place saved earlier
// untouched.
void CCleanWidget::SaveSplitter() {
  if (!m_splitter) return;
  QSettings& settings = m_appSettings;
  settings.beginGroup(kSplitterGroup);
  settings.setValue(kCleanerSplitterKey, m_splitter->saveState());
  settings.endGroup();
}

void CCleanWidget::RestoreSplitter() {
  if (!m_splitter) return;
  QSettings& settings = m_appSettings;
  settings.beginGroup(kSplitterGroup);
  const QVariant state = settings.value(kCleanerSplitterKey);
  settings.endGroup();
  if (state.isValid() && state.canConvert<QByteArray>()) m_splitter->restoreState(state.toByteArray());
}

// The settings stay locked until EnterIdle(), so they cannot be edited in this pane during a run.
void CCleanWidget::EnterRunning() {
  m_settings->EnableInput(false);
  m_progress->SetRunning(true);
}

void CCleanWidget::EnterIdle() {
  m_settings->EnableInput(true);
  m_progress->SetRunning(false);
}

void CCleanWidget::UpdateRegistry(unsigned flags) {
  if (!m_built) return;
  // Either bit is enough; an update with neither leaves the page alone.
  if (flags & (RegistryProgressChanged | kSummaryChanged)) m_progress->RefreshProgress();
}

void CCleanWidget::RegistryCleanStarted() {
  if (!m_built) return;
  EnterRunning();
}

// Refreshes at once, where the clean and restore starts leave that to the next UpdateRegistry().
void CCleanWidget::RegistryAnalysisStarted() {
  if (!m_built) return;
  EnterRunning();
  m_progress->RefreshProgress();
}

void CCleanWidget::RegistryRestoreStarted() {
  if (!m_built) return;
  EnterRunning();
}

void CCleanWidget::RegistryStopped() {
  if (!m_built) return;
  EnterIdle();
  m_progress->RefreshProgress();
}

// Unlike a stop, a completed run also rebuilds the chart from the history.
void CCleanWidget::RegistryCompleted() {
  if (!m_built) return;
  EnterIdle();
  m_progress->RefreshProgress();
  m_statistics->UpdateChart();
}

void CCleanWidget::HealthChanged(unsigned areas) {
  // The status line reads the area's one rating whenever it is rated again.
  if (m_built && (areas & HealthRegistry)) m_results->UpdateStatus();
}

// Flags of 0 mean no change. Otherwise the whole set of options is read again, whichever bits are
// set.
void CCleanWidget::RegistryOptionsChanged(unsigned flags) {
  if (!m_built || flags == 0) return;
  if (const CModelCleanRegistry* model = m_models.CleanRegistry()) m_settings->SetOptions(model->Options());
}

void CCleanWidget::ScheduleChanged() {
  if (m_built) m_settings->SetSchedule(m_models.Schedule().Info());
}
