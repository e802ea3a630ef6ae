#include "gui/foundation/CentralWidget.h"

#include <algorithm>

CCentralWidget::CCentralWidget(QWidget* parent, const ViewRegistration& register_view, const PaneFactory& make_pane)
    : QStackedWidget(parent) {
  // The pages' wish counts where there is room (the main window grows to
  // it); on a small screen they give up room down to what they need.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

  const auto create = [&](int code) { return make_pane ? make_pane(code, this) : new CMainPane(this); };

  m_home = create(MainPaneHome);
  m_optimize = create(MainPaneOptimize);
  m_clean = create(MainPaneClean);
  m_recycle = create(MainPaneRecycle);
  m_protect = create(MainPaneProtect);
  m_tweak = create(MainPaneTweak);
  m_auto = create(MainPaneHelmsway);
  const std::array<CMainPane*, 7> panes = {m_home, m_optimize, m_clean, m_recycle, m_protect, m_tweak, m_auto};

  // Only what each pane sets explicitly counts (its layout's constraint
  // included, which applies once the pane is in the stack); size hints do
  // not.
  int minimum_height = 0;
  int minimum_width = 0;
  for (CMainPane* pane : panes) {
    addWidget(pane);
    minimum_height = std::max(minimum_height, pane->minimumHeight());
    minimum_width = std::max(minimum_width, pane->minimumWidth());
    removeWidget(pane);
  }
  for (CMainPane* pane : panes) addWidget(pane);

  if (register_view)
    for (CMainPane* pane : panes) register_view(pane);
  for (CMainPane* pane : panes) connect(pane, &CMainPane::PageMade, this, &CCentralWidget::PageMade);

  connect(this, &CCentralWidget::OnAnimate, m_home, &CMainPane::OnAnimate);

  setMinimumHeight(minimum_height);
  setMinimumWidth(minimum_width);
}

QWidget* CCentralWidget::Pane(int pane) const {
  switch (pane) {
    case MainPaneHome:
      return m_home;
    case MainPaneOptimize:
      return m_optimize;
    case MainPaneClean:
      return m_clean;
    case MainPaneRecycle:
      return m_recycle;
    case MainPaneProtect:
      return m_protect;
    case MainPaneTweak:
      return m_tweak;
    case MainPaneHelmsway:
      return m_auto;
    default:
      return nullptr;
  }
}

void CCentralWidget::SetPane(int pane) {
  QWidget* widget = Pane(pane);
  if (widget == nullptr) return;
  // Built before it is shown: it appears whole in its first frame.
  static_cast<CMainPane*>(widget)->EnsurePage();
  setCurrentWidget(widget);
}

void CCentralWidget::BuildDeferredPages() {
  for (CMainPane* pane : {m_home, m_optimize, m_clean, m_recycle, m_protect, m_tweak, m_auto}) pane->EnsurePage();
}
