/*
 * Fills the pane with one scrollable tab per tweak category, delaying the pages and their registry
 * reads until a show event arrives.
 */
#include "gui/pages/tools/TweakWidget.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "gui/foundation/StyledTabWidget.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WaitCursorGuard.h"
#include "gui/pages/tools/TweakPage.h"

CTweakWidget::CTweakWidget(QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags), CTranslatable(kProgramTranslationContext) {}

CTweakWidget::~CTweakWidget() = default;

void CTweakWidget::showEvent(QShowEvent* event) {
  // Runs before the base handler, so the tabs exist by the time the show event is handled.
  BuildOnce();
  QFrame::showEvent(event);
}

void CTweakWidget::BuildOnce() {
  // Show events recur whenever the pane reappears; later ones must not add a second set of tabs.
  if (m_built) return;
  CWaitCursorGuard wait;
  m_built = true;
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  m_tabs = new CStyledTabWidget(this);
  m_performance = new CTweakPage(CTweakPage::Performance);
  m_security = new CTweakPage(CTweakPage::Security);
  m_appearance = new CTweakPage(CTweakPage::Appearance);
  const std::pair<CTweakPage*, const char*> tabs[] = {
      {m_performance, "Performance"}, {m_security, "Security"}, {m_appearance, "Appearance"}};
  for (const auto& [page, name] : tabs) {
    auto* area = new QScrollArea(this);
    // The scroll area takes ownership of the page, which was created without a parent.
    area->setWidget(page);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    m_tabs->addTab(area, QString::fromStdU16String(TranslateString(*this, name)));
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tabs);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
}
