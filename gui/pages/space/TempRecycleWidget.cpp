// The temporary-file and recycle-bin page (see TempRecycleWidget.h).
#include "gui/pages/space/TempRecycleWidget.h"
#include "gui/core/AppShared.h"

#include <QSettings>
#include <QVBoxLayout>

#include "gui/core/Controller.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/View.h"
#include "gui/panels/WhenToDoItWidget.h"

namespace {

// Builds the page as two stacked panes, settings above tabs, and hands later calls to the child
// that does the work. The progress widget is given the results widget as its owner, so switching
// between a run, advice and results goes through m_progress. The splitter's position is restored
// once both panes are in place and saved in the destructor.
constexpr unsigned kProgressTextChanged = 0x8000;
constexpr int kBottomSpacing = 10;
const char* const kSplitterGroup = "Splitters";
const char* const kRecyclerSplitterKey = "Recycler Splitter";

}  // namespace

CTempRecycleWidget::CTempRecycleWidget(const CRecycleWidgetParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : CTempRecycleMainWidget(parts, parent, flags) {
  m_splitter = new QSplitter(this);
  m_splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  m_splitter->setOrientation(Qt::Vertical);
  m_splitter->setChildrenCollapsible(false);
  m_splitter->setOpaqueResize(false);

  auto* settings_layout = new QVBoxLayout;
  settings_layout->addLayout(CreateSettingsLayout());
  // The callback holds a reference to the controller, which must therefore outlive this widget.
  m_whenToDoIt = new CWhenToDoItWidget([&controller = m_parts.controller] { controller.SetPane(MainPaneHelmsway); },
                                       WhenToDoItFeature_FreeSpace, this);
  settings_layout->addWidget(m_whenToDoIt);
  settings_layout->addSpacing(kBottomSpacing);

  m_tabs = new QTabWidget(m_splitter);
  m_results = new CTempRecycleResultsWidget(m_parts.freeSpace, m_parts.models, m_parts.settings, false, this);
  m_progress =
      new CTempRecycleProgressWidget(m_parts.freeSpace, *m_parts.models.FreeSpace(), m_results, false, true, m_tabs);
  m_tabs->insertTab(0, m_progress, QString::fromStdU16String(Translate("Result")));
  m_statistics = new CRecycleStatsWidget(*m_parts.models.FreeSpace(), m_tabs);
  m_tabs->insertTab(1, m_statistics, QString::fromStdU16String(Translate("Statistics")));

  auto* settings = new QWidget(m_splitter);
  settings->setLayout(settings_layout);
  // Both panes already joined the splitter when they were created as its children, tabs first.
  // Adding them again moves each to the end, which puts the settings on top.
  m_splitter->addWidget(settings);
  m_splitter->addWidget(m_tabs);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_splitter);

  LoadSplitterSettings();
}

// The splitter is still alive here, since Qt deletes child widgets only later, in the base
// destructor. The settings object must outlive the page.
CTempRecycleWidget::~CTempRecycleWidget() { SaveSplitterSettings(); }

void CTempRecycleWidget::OnModelChanged(unsigned flags) {
  CTempRecycleMainWidget::OnModelChanged(flags);
  // Either bit is enough: flags of 0x8000 alone refresh the bar.
  if (flags & (SpaceProgressChanged | kProgressTextChanged)) m_progress->RefreshProgress();
}

void CTempRecycleWidget::SetRunning(bool running) { m_progress->SetRunning(running); }
void CTempRecycleWidget::ShowAdvice() { m_progress->ShowAdvice(); }
void CTempRecycleWidget::ShowResults() { m_progress->ShowResults(); }
void CTempRecycleWidget::RefreshStatistics() { m_statistics->UpdateChart(); }
void CTempRecycleWidget::SetSchedule(const CScheduleInfo& schedule) { m_whenToDoIt->SetSchedule(schedule); }

void CTempRecycleWidget::LoadSplitterSettings() {
  QSettings& settings = m_parts.settings;
  // The settings object is shared, so each beginGroup needs its endGroup, or later keys would land
  // under "Splitters/".
  settings.beginGroup(QLatin1String(kSplitterGroup));
  const QVariant state = settings.value(QLatin1String(kRecyclerSplitterKey));
  settings.endGroup();
  // With nothing stored yet the value is invalid and the splitter keeps its default sizes.
  if (state.isValid() && state.canConvert<QByteArray>()) m_splitter->restoreState(state.toByteArray());
}

void CTempRecycleWidget::SaveSplitterSettings() {
  QSettings& settings = m_parts.settings;
  settings.beginGroup(QLatin1String(kSplitterGroup));
  settings.setValue(QLatin1String(kRecyclerSplitterKey), m_splitter->saveState());
  settings.endGroup();
}
