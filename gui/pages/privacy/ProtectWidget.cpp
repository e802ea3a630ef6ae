// The privacy pane (see ProtectWidget.h).
#include "gui/pages/privacy/ProtectWidget.h"
#include "gui/core/AppShared.h"

#include <QVBoxLayout>

#include "gui/core/ModelEraseTraces.h"
#include "gui/core/ModelSet.h"
#include "gui/core/TracesArea.h"
#include "gui/foundation/WaitCursorGuard.h"
#include "gui/pages/privacy/BrowserResultsWidget.h"
#include "gui/pages/privacy/FileShredderWidget.h"
#include "gui/pages/privacy/ProtectMainWidget.h"

// Nothing is built at construction: the first show runs Initialize, which creates the two pages
// and puts them into the tabs. Until then the broadcast handlers return at once, as there is no
// page to pass anything to. What they skipped is made up for in Initialize, which reads the
// schedule from the models and asks the eraser for advice or results it still holds. Afterwards
// the section code of a broadcast picks the page, whichever tab is in front.
CProtectWidget::CProtectWidget(const CProtectWidgetParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags), CTranslatable(kProgramTranslationContext), m_parts(parts) {}

void CProtectWidget::showEvent(QShowEvent* event) {
  // Runs on every show, but has work to do only on the first; the pages then exist before the base
  // class handles the event.
  Initialize();
  QFrame::showEvent(event);
}

void CProtectWidget::Initialize() {
  if (m_initialized) return;
  CWaitCursorGuard wait;
  // Set before the pages exist because OnSubpaneChanged, ReadyIfIdle, TraceAdviceReady and
  // ProtectCompleted, all called further down, do nothing while it is false.
  m_initialized = true;
  m_tabs = new QTabWidget(this);
  m_shredder = new CFileShredderWidget(m_parts, m_tabs);
  CModelEraseTraces* model = m_parts.models.EraseTraces();
  m_erase = new CProtectMainWidget(m_parts, static_cast<int>(model->AvailableBrowsers()), m_tabs);
  // Shown as large as it would like where the screen has room (the main
  // window grows to it), it may give up room down to what its contents
  // need on a small screen: a minimum of its full wish would push the
  // window past a 1024 x 768 screen.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // OnSubpaneChanged goes by these positions, 0 and 1, so the order of the tabs must match it.
  m_tabs->insertTab(0, m_erase, QString::fromStdU16String(Translate("Erase Traces")));
  m_tabs->insertTab(1, m_shredder, QString::fromStdU16String(Translate("File Shredder")));
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  layout->addWidget(m_tabs);
  m_erase->SetSchedule(m_parts.models.Schedule().Info());
  // Called by hand because the signal is connected only on the next line, after inserting the tabs
  // has already chosen the first one.
  OnSubpaneChanged(0);
  connect(m_tabs, &QTabWidget::currentChanged, this, &CProtectWidget::OnSubpaneChanged);
  ReadyIfIdle(SectionTraces);

  // What the eraser still holds from its last run: advice first, else results.
  ITracesController& traces = m_parts.traces;
  CAllUsersBrowserAdvice advice;
  if (traces.GetTraceAdvice(&advice) == S_OK) {
    TraceAdviceReady();
    return;
  }
  // Fetched only to learn whether there are results; the list itself is dropped, and the
  // completion path has the results page show them.
  std::list<TraceResult> results;
  if (traces.GetTraceResults(&results) == S_OK) ProtectCompleted(SectionTraces);
}

void CProtectWidget::OnSubpaneChanged(int current) {
  // Qt reports -1 when no tab is current.
  if (current < 0 || !m_initialized) return;
  if (current == 0) {
    m_parts.traces.SetProtectSection(SectionTraces);
    ReadyIfIdle(SectionTraces);
  } else if (current == 1) {
    // The tree is filled when the shredder tab is first opened, and only once, so opening the pane
    // does not wait for it.
    if (!m_shredderPrepared) {
      m_shredder->InitTree();
      m_shredderPrepared = true;
    }
    m_parts.traces.SetProtectSection(SectionShredder);
    ReadyIfIdle(SectionShredder);
  }
}

// Progress present in the model means a run is under way, and the page is then left as it is.
// Otherwise the erase page is put through its stopped state, which enables its input again, while
// the shredder only gets its tree back.
void CProtectWidget::ReadyIfIdle(int pane) {
  if (!m_initialized) return;
  const CModelEraseTraces* model = m_parts.models.EraseTraces();
  if (pane == SectionTraces) {
    if (model->traceProgress.IsPresent()) return;
    m_erase->OnOperationStopped();
  } else if (pane == SectionShredder) {
    if (model->shredProgress.IsPresent()) return;
    m_shredder->SetTreeEnabled(true);
  }
}

void CProtectWidget::UpdateProtect(unsigned flags, int section) {
  if (!m_initialized) return;
  if (section == SectionTraces) {
    m_erase->OnModelChanged(flags);
  } else if (section == SectionShredder) {
    // The erase page gets every change, since it rereads its options each time; the shredder page
    // is told only of progress, and only while a run has some.
    if ((flags & ProtectProgressChanged) && m_parts.models.EraseTraces()->shredProgress.IsPresent())
      m_shredder->UpdateShredderState(false);
  }
}

void CProtectWidget::ProtectStarted(int, int section) {
  if (!m_initialized) return;
  if (section == SectionTraces) m_erase->OnOperationStarted();
  if (section == SectionShredder) m_shredder->OnShredStarted();
}

void CProtectWidget::ProtectStopped(int section) {
  if (!m_initialized) return;
  if (section == SectionTraces) m_erase->OnOperationStopped();
  if (section == SectionShredder) {
    m_shredder->OnShredStopped();
    m_shredder->UpdateShredderState(true);
  }
}

void CProtectWidget::ProtectCompleted(int section) {
  if (!m_initialized) return;
  if (section == SectionTraces) m_erase->OnOperationCompleted();
  if (section == SectionShredder) m_shredder->OnShredCompleted();
}

void CProtectWidget::TraceAdviceReady() {
  if (m_initialized) m_erase->OnAdviceReady();
}

void CProtectWidget::ScheduleChanged() {
  if (m_initialized) m_erase->SetSchedule(m_parts.models.Schedule().Info());
}

// `areas` is a bit mask, so one broadcast may name several areas; those without the traces bit are
// ignored here.
void CProtectWidget::HealthChanged(unsigned areas) {
  // The status line reads the area's one rating whenever it is rated again.
  if (m_initialized && (areas & HealthTraces)) m_erase->ResultsPage()->UpdateStatusText();
}
