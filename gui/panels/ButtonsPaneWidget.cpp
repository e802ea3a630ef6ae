// The button panes' shared frame (see ButtonsPaneWidget.h).
#include "gui/panels/ButtonsPaneWidget.h"

#include <QLayout>
#include <QVBoxLayout>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/View.h"
#include "gui/foundation/WaitCursorGuard.h"
#include "gui/panels/MainNav.h"

namespace {

// Builds the frame the button panes share: a table of seven areas supplies text and icons, and a
// pane's own area becomes a title with its sub-panel while the others become buttons. A deferred
// pane runs Build() on its first show event and lays the children out before the first paint.
// CNavFrame keeps its buttons in an array parallel to the table, so IndexOf() serves layout,
// lookup and icon reload alike. The own area's slot stays null, since its widget is m_title.
struct NavEntry {
  int area;
  const char* text;
  const char* icon;
};

// In the frame's order, top to bottom.
constexpr std::array<NavEntry, 7> kEntries = {{
    {MainPaneHome, "Home", "btn_icon_home.png"},
    {MainPaneClean, "TidySweep Registry", "btn_icon_clean.png"},
    {MainPaneRecycle, "Reclaim Free Space", "btn_icon_recycle.png"},
    {MainPaneProtect, "Erase All Traces", "btn_icon_protect.png"},
    {MainPaneOptimize, "Optimize Drive", "btn_icon_optimize.png"},
    {MainPaneHelmsway, "Helmsway Scheduling", "full_auto_schedule.png"},
    {MainPaneTweak, "Tweak Your PC ", "btn_icon_tweak.png"},
}};

// The order in which a skin change reloads the icons.
constexpr std::array<int, 7> kReloadOrder = {MainPaneHome,    MainPaneOptimize, MainPaneClean, MainPaneRecycle,
                                             MainPaneProtect, MainPaneHelmsway, MainPaneTweak};

// An unknown area gives 7, one past the last slot. Button() tests for that; the other callers
// index directly, so the areas they name must be in the table.
size_t IndexOf(int area) {
  for (size_t i = 0; i < kEntries.size(); ++i)
    if (kEntries[i].area == area) return i;
  return kEntries.size();
}

QPixmap IconOf(size_t index) { return LoadSkinPixmap(QString::fromLatin1(kEntries[index].icon)); }

}  // namespace

CButtonsPaneWidget::CButtonsPaneWidget(IController& controller, QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags), m_controller(controller) {
  // With sizeHint() this holds the width at 170 and makes 400 the least height, which a taller
  // window may exceed.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
}

void CButtonsPaneWidget::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

CDeferredButtonsPane::CDeferredButtonsPane(IController& controller, QWidget* parent, Qt::WindowFlags flags)
    : CButtonsPaneWidget(controller, parent, flags), CTranslatable(kProgramTranslationContext) {}

void CDeferredButtonsPane::showEvent(QShowEvent* event) {
  if (!built) {
    const CWaitCursorGuard wait;
    // Set first: the slots the build calls must find the pane built.
    built = true;
    Build();
    // Children made while the pane is being shown would be shown and placed
    // only a turn of the event loop later, after the first paint; the
    // layout places only children that are shown.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide)) child->show();
    // Sizes cached while the children were hidden are dropped, and activate() places them now
    // instead of on a later layout request.
    if (layout()) {
      layout()->invalidate();
      layout()->activate();
    }
  }
  QWidget::showEvent(event);
}

CAreaButtonsPane::CAreaButtonsPane(IController& controller, QWidget* parent, Qt::WindowFlags flags)
    : CDeferredButtonsPane(controller, parent, flags) {}

// `own` has to be one of the table's areas, or no title is made and subPanel never enters the
// layout.
void CNavFrame::Build(CButtonsPaneWidget* pane, const CTranslatable& context, int own, const char* titleText,
                      CMainNavSubButtonsPanel* subPanel) {
  m_own = own;
  for (size_t i = 0; i < kEntries.size(); ++i) {
    const QString text = NavText(context, kEntries[i].text);
    if (kEntries[i].area == own)
      m_title = new CMainNavTitle(IconOf(i), titleText ? NavText(context, titleText) : text, pane);
    else
      m_buttons[i] = new CMainNavButton(IconOf(i), text, kEntries[i].area, pane->Controller(), pane);
  }
  auto* steps = new CAccLabel(NavText(context, "Steps to a Faster PC"), pane);
  steps->setObjectName(QStringLiteral("steps"));
  steps->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  steps->setWordWrap(true);

  auto* layout = new QVBoxLayout(pane);
  // The layout adds no gaps of its own, so the figures below are exact: the Home pane has 72 above
  // the steps label and 13 before each step, the others 70 and 5.
  layout->setSpacing(0);
  layout->setContentsMargins(2, 2, 2, 2);
  auto addEntry = [&](int area) {
    if (area == own) {
      layout->addWidget(m_title);
      layout->addSpacing(-2);
      layout->addWidget(subPanel);
    } else {
      layout->addWidget(m_buttons[IndexOf(area)]);
    }
  };
  const bool home = own == MainPaneHome;
  layout->addSpacing(20);
  addEntry(MainPaneHome);
  layout->addSpacing(home ? 72 : 70);
  layout->addWidget(steps);
  for (int area : {MainPaneClean, MainPaneRecycle, MainPaneProtect, MainPaneOptimize}) {
    layout->addSpacing(home ? 13 : 5);
    addEntry(area);
  }
  // The registry pane keeps a little more room under its last step.
  if (own == MainPaneClean) layout->addSpacing(5);
  // The room under the last step comes to 5 + 30 = 35 in the registry pane, 20 in the Helmsway
  // pane and 30 in the rest.
  layout->addSpacing(own == MainPaneHelmsway ? 20 : 30);
  addEntry(MainPaneHelmsway);
  layout->addSpacing(20);
  addEntry(MainPaneTweak);
  layout->addStretch();
}

// A new area must go into kReloadOrder as well as kEntries, or its icon stays that of the old
// skin.
void CNavFrame::ReloadIcons() {
  if (!m_title) return;
  for (int area : kReloadOrder) {
    const size_t index = IndexOf(area);
    const QPixmap icon = IconOf(index);
    if (area == m_own)
      m_title->setIcon(icon);
    else
      m_buttons[index]->setIcon(QIcon(icon));
  }
}

CMainNavButton* CNavFrame::Button(int area) const {
  const size_t index = IndexOf(area);
  return index < m_buttons.size() ? m_buttons[index] : nullptr;
}
