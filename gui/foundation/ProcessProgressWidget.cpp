/*
 * Stacks a progress page and a results page and shows one of them at a time. SetRunning flips the
 * page and nothing more; RefreshProgress and Stop do nothing until a derived page overrides them.
 * A click on the Stop button reaches that override through the OnStop slot.
 */
#include "gui/foundation/ProcessProgressWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/foundation/WStringArg.h"

namespace {

constexpr int kStopSpacing = 15;
constexpr int kStopButtonWidth = 80;
constexpr int kPageSpacing = 20;

}  // namespace

CProcessProgressWidget::CProcessProgressWidget(QWidget* results_page, bool with_stop_button, bool compact,
                                               QWidget* parent, Qt::WindowFlags flags)
    : CTranslatable(kProgramTranslationContext), QWidget(parent, flags), m_resultsPage(results_page) {
  m_pages = new QStackedWidget(this);
  auto* progress_page = new QWidget(m_pages);
  m_progressBar = new CProgressBar(progress_page);
  // Made without a parent, because the derived page decides where it goes; the destructor tests
  // for that parent.
  m_label = new CAccLabel;

  // Without the button m_stopButton stays null, and StopButton() returns null to its callers.
  if (with_stop_button) {
    m_stopButton = new QPushButton(WStringToQString(TranslateString(*this, "Stop")), m_progressBar);
    m_progressBar->RowLayout()->addSpacing(kStopSpacing);
    m_progressBar->RowLayout()->addWidget(m_stopButton, 0);
    m_stopButton->setFixedWidth(kStopButtonWidth);
    connect(m_stopButton, &QPushButton::clicked, this, &CProcessProgressWidget::OnStop);
  }

  auto* page_layout = new QVBoxLayout(progress_page);
  if (!compact) page_layout->addSpacing(kPageSpacing);
  auto* bar_row = new QHBoxLayout;
  bar_row->addWidget(m_progressBar, compact ? 5 : 0);
  page_layout->addLayout(bar_row);
  if (!compact) page_layout->addSpacing(kPageSpacing);

  // SetRunning relies on these positions, 0 for progress and 1 for results. The stack becomes the
  // parent of both pages and deletes them with itself.
  m_pages->insertWidget(0, progress_page);
  m_pages->insertWidget(1, m_resultsPage);
  m_pages->setCurrentIndex(0);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_pages, 0);
}

// The label is the derived page's to place; when it never did, it is ours
// to delete.
CProcessProgressWidget::~CProcessProgressWidget() {
  if (m_label->parent() == nullptr) delete m_label;
}

void CProcessProgressWidget::SetRunning(bool running) { m_pages->setCurrentIndex(running ? 0 : 1); }

void CProcessProgressWidget::OnStop() { Stop(); }
