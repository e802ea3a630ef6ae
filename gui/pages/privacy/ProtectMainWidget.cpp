// The erase-traces page (see ProtectMainWidget.h).
#include "gui/pages/privacy/ProtectMainWidget.h"
#include "gui/core/AppShared.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "gui/core/Controller.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/View.h"
#include "gui/pages/privacy/BrowserProgressWidget.h"
#include "gui/pages/privacy/BrowserResultsWidget.h"
#include "gui/panels/EraseTracesOptionsWidget.h"
#include "gui/panels/ProtectStatsWidget.h"
#include "gui/panels/WhenToDoItWidget.h"

namespace {

constexpr int kWhenSpacing = 10;
const char* const kProtectSplittersGroup = "Splitters";
const char* const kProtectSplitterKey = "Protect Splitter";

// The settings above the splitter. They never scroll sideways: the row
// wraps instead. On a short page the splitter may make them shorter than
// they are, and they scroll; they are then cut only between controls,
// never through one, and never above their first control.
class CSettingsArea : public QScrollArea {
 public:
  // `laid_out` is called whenever the content may have moved its controls.
  CSettingsArea(QWidget* content, std::function<void()> laid_out, QWidget* parent = nullptr)
      : QScrollArea(parent), m_laidOut(std::move(laid_out)) {
    setWidget(content);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content->installEventFilter(this);
  }

  // As narrow as the content goes, with room for the scroll bar beside
  // it; as low as the first cut that shows a control whole. (Before the
  // content is first laid out, e.g. under the other tab, that is not known
  // yet: nothing is asked then, so that the page is no taller for it.)
  QSize minimumSizeHint() const override {
    const int width = Narrowest() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
    return {width, (m_laidOutOnce ? Cut(0) : 0) + 2 * frameWidth()};
  }

  // The whole content at the width it is laid out at.
  QSize sizeHint() const override {
    return {widget()->sizeHint().width() + 2 * frameWidth(), Whole() + 2 * frameWidth()};
  }

  // The tallest the area may be shown up to `limit`: the whole content
  // where it fits or only blank room below the last control is left out,
  // else the lowest cut between controls within the limit, at least the
  // first.
  int Cut(int limit) const {
    const int whole = Whole();
    if (limit >= whole) return whole;
    // Before the content is first laid out no cut is known: it is shown
    // whole. (Hidden later, e.g. under another tab, it keeps its places.)
    if (!m_laidOutOnce) return whole;
    const QList<QRect> controls = Controls();
    if (limit >= LastBottom(controls)) return limit;
    int first = whole;
    for (const QRect& control : controls) first = std::min(first, control.bottom() + 1);
    int cut = ClearOf(controls, first);
    for (int next = ClearOf(controls, cut + 1); next <= limit; next = ClearOf(controls, next + 1)) cut = next;
    return std::min(cut, whole);
  }

  // Scrolls only where a control lies beyond `height`: blank room left out
  // below the last one is not worth a scroll bar.
  void ShowDownTo(int height) {
    const bool hides = m_laidOutOnce && height < LastBottom(Controls());
    setVerticalScrollBarPolicy(hides ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  }

 protected:
  // The row's height follows its width, and the cuts the controls' places:
  // asked again when the content is laid out or the width changes.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget() && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)) {
      // A resize reaches the content only once it is shown, laid out.
      if (event->type() == QEvent::Resize) m_laidOutOnce = true;
      updateGeometry();
      m_laidOut();
    }
    return QScrollArea::eventFilter(watched, event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) updateGeometry();
  }

 private:
  int Narrowest() const {
    const QWidget* content = widget();
    return std::max(content->minimumWidth(), content->minimumSizeHint().width());
  }

  int Whole() const {
    const QWidget* content = widget();
    const int width = std::max(isVisible() ? content->width() : content->sizeHint().width(), Narrowest());
    return content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
  }

  // Where the shown controls lie in the content: whatever shows a text or
  // takes a click.
  QList<QRect> Controls() const {
    QList<QRect> controls;
    for (const QWidget* child : widget()->findChildren<QWidget*>()) {
      if (!child->isVisibleTo(widget())) continue;
      if (qobject_cast<const QGroupBox*>(child) || qobject_cast<const QAbstractButton*>(child) ||
          qobject_cast<const QLabel*>(child) || qobject_cast<const QComboBox*>(child))
        controls.append(QRect(child->mapTo(widget(), QPoint(0, 0)), child->size()));
    }
    return controls;
  }

  static int LastBottom(const QList<QRect>& controls) {
    int last = 0;
    for (const QRect& control : controls) last = std::max(last, control.bottom() + 1);
    return last;
  }

  // The first height from `from` on that runs through no control.
  static int ClearOf(const QList<QRect>& controls, int from) {
    int cut = from;
    for (bool moved = true; moved;) {
      moved = false;
      for (const QRect& control : controls)
        if (control.top() < cut && control.bottom() + 1 > cut) {
          cut = control.bottom() + 1;
          moved = true;
        }
    }
    return cut;
  }

  std::function<void()> m_laidOut;
  bool m_laidOutOnce = false;
};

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
  // Fitted once the layouts have settled: the controls' places are known then.
  const auto fit_later = [this] {
    QMetaObject::invokeMethod(this, &CProtectMainWidget::FitSettings, Qt::QueuedConnection);
  };
  m_settingsArea = new CSettingsArea(top, fit_later);

  m_tabs = new QTabWidget;
  m_results = new CBrowserResultsWidget(parts.traces, parts.models, parts.settings, false);
  m_progress = new CBrowserProgressWidget(parts.traces, *parts.models.EraseTraces(), m_results, false, true);
  m_charts = new CProtectStatsWidget(*parts.models.EraseTraces());
  m_tabs->insertTab(0, m_progress, Tr("Result"));
  m_tabs->insertTab(1, m_charts, Tr("Statistics"));

  m_splitter->addWidget(m_settingsArea);
  m_splitter->addWidget(m_tabs);
  // A taller page gives its room to the results and the charts.
  m_splitter->setStretchFactor(0, 0);
  m_splitter->setStretchFactor(1, 1);
  m_splitter->installEventFilter(this);
  connect(m_splitter, &QSplitter::splitterMoved, this, [this] {
    m_placedByUser = true;
    FitSettings();
  });
  // The tab shown may change the least room the tabs need.
  connect(m_tabs, &QTabWidget::currentChanged, this, fit_later);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_splitter);

  m_charts->UpdateCharts();
  QSettings& settings = m_settings;
  settings.beginGroup(kProtectSplittersGroup);
  const QVariant state = settings.value(kProtectSplitterKey);
  settings.endGroup();
  if (state.isValid() && state.canConvert<QByteArray>()) m_placedByUser = m_splitter->restoreState(state.toByteArray());
}

CProtectMainWidget::~CProtectMainWidget() {
  // Only a place the user chose is kept: the fitted one follows the page.
  QSettings& settings = m_settings;
  settings.beginGroup(kProtectSplittersGroup);
  if (m_placedByUser)
    settings.setValue(kProtectSplitterKey, m_splitter->saveState());
  else
    settings.remove(kProtectSplitterKey);
  settings.endGroup();
}

bool CProtectMainWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_splitter && event->type() == QEvent::Resize)
    QMetaObject::invokeMethod(this, &CProtectMainWidget::FitSettings, Qt::QueuedConnection);
  return CProtectCoreWidget::eventFilter(watched, event);
}

// The settings whole where the page has the room for them beside the
// least the results or the charts shown below need; else cut between two
// controls, so that none shows half until scrolled.
void CProtectMainWidget::FitSettings() {
  auto* area = static_cast<CSettingsArea*>(m_settingsArea);
  if (m_placedByUser || m_splitter->count() != 2) {
    area->ShowDownTo(0);
    return;
  }
  const int room = m_splitter->height() - m_splitter->handleWidth();
  const int top = area->Cut(room - m_tabs->minimumSizeHint().height());
  area->ShowDownTo(top);
  if (m_splitter->sizes().value(0) != top) m_splitter->setSizes({top, std::max(room - top, 0)});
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
