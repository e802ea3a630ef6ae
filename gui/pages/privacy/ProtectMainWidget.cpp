// The erase-traces page (see ProtectMainWidget.h).
#include "gui/pages/privacy/ProtectMainWidget.h"
#include "gui/core/AppShared.h"

#include <QSettings>
#include <QVBoxLayout>

#include "gui/core/Controller.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/SidewaysScrollArea.h"
#include "gui/foundation/View.h"
#include "gui/pages/privacy/BrowserProgressWidget.h"
#include "gui/pages/privacy/BrowserResultsWidget.h"
#include "gui/panels/ProtectStatsWidget.h"
#include "gui/panels/WhenToDoItWidget.h"

namespace {

constexpr int kWhenSpacing = 10;
const char* const kProtectSplittersGroup = "Splitters";
const char* const kProtectSplitterKey = "Protect Splitter";

}  // namespace

CProtectMainWidget::CProtectMainWidget(const CProtectWidgetParts& parts, int available_browsers, QWidget* parent,
                                       Qt::WindowFlags flags)
    : CProtectCoreWidget({parts.traces, *parts.models.EraseTraces(), parts.settings}, available_browsers, false, false,
                         0, false, parent, flags),
      m_models(parts.models),
      m_settings(parts.settings),
      m_controller(parts.controller) {
  m_splitter = new QSplitter(this);
  m_splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  m_splitter->setOrientation(Qt::Vertical);
  m_splitter->setChildrenCollapsible(false);
  m_splitter->setOpaqueResize(false);

  auto* top = new QWidget;
  auto* top_layout = new QVBoxLayout(top);
  top_layout->setContentsMargins(0, 0, 0, 0);
  // Adding the row reparents its widgets into the scroll area's content.
  top_layout->addLayout(BuildSettingsRow());
  top_layout->addStretch();
  m_when =
      new CWhenToDoItWidget([this] { m_controller.SetPane(MainPaneHelmsway); }, WhenToDoItFeature_EraseTraces, top);
  top_layout->addWidget(m_when);
  top_layout->addSpacing(kWhenSpacing);
  // Never shorter than the settings: a splitter that gave the charts below
  // their room would otherwise cut the last boxes off until scrolled.
  auto* scroll = new CSidewaysScrollArea(top);
  scroll->setFrameShape(QFrame::NoFrame);

  m_tabs = new QTabWidget;
  m_results = new CBrowserResultsWidget(parts.traces, parts.models, parts.settings, false);
  m_progress = new CBrowserProgressWidget(parts.traces, *parts.models.EraseTraces(), m_results, false, true);
  m_charts = new CProtectStatsWidget(*parts.models.EraseTraces());
  m_tabs->insertTab(0, m_progress, Tr("Result"));
  m_tabs->insertTab(1, m_charts, Tr("Statistics"));

  m_splitter->addWidget(scroll);
  m_splitter->addWidget(m_tabs);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_splitter);

  m_charts->UpdateCharts();
  QSettings& settings = m_settings;
  settings.beginGroup(kProtectSplittersGroup);
  const QVariant state = settings.value(kProtectSplitterKey);
  settings.endGroup();
  if (state.isValid() && state.canConvert<QByteArray>()) m_splitter->restoreState(state.toByteArray());
}

CProtectMainWidget::~CProtectMainWidget() {
  QSettings& settings = m_settings;
  settings.beginGroup(kProtectSplittersGroup);
  settings.setValue(kProtectSplitterKey, m_splitter->saveState());
  settings.endGroup();
}

void CProtectMainWidget::SetSchedule(const CScheduleInfo& schedule) { m_when->SetSchedule(schedule); }

void CProtectMainWidget::OnModelChanged(DWORD flags) {
  const CModelEraseTraces* model = m_models.EraseTraces();
  if (!model) return;
  SetOptions(model->CleaningMethod(), model->SelectedBrowsers());
  if ((flags & ProtectProgressChanged) && model->traceProgress.IsPresent()) {
    m_progress->SetRunning(true);
    m_progress->RefreshProgress();
    m_charts->UpdateCharts();
  }
}

void CProtectMainWidget::OnOperationStarted() { EnableInput(false); }

void CProtectMainWidget::OnOperationStopped() {
  EnableInput(true);
  m_progress->SetRunning(false);
}

void CProtectMainWidget::OnOperationCompleted() {
  EnableInput(true);
  m_progress->SetRunning(false);
  m_charts->UpdateCharts();
  m_results->ShowResults();
}

void CProtectMainWidget::OnAdviceReady() {
  EnableInput(true);
  m_progress->SetRunning(false);
  m_results->ShowAdvice();
}
