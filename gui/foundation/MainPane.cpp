#include "gui/foundation/MainPane.h"

#include <QLayout>
#include <QShowEvent>
#include <utility>

CMainPane::CMainPane(QWidget* parent, Qt::WindowFlags flags) : QFrame(parent, flags) {}

void CMainPane::DeferPage(std::function<void(CMainPane*)> build) { m_buildPage = std::move(build); }

void CMainPane::EnsurePage() {
  if (!m_buildPage) return;
  std::exchange(m_buildPage, {})(this);
  // A hidden pane passes no change of size on: every layout up to the
  // window works its sizes out again, at once.
  for (QWidget* widget = this; widget != nullptr; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
    if (QLayout* layout = widget->layout()) layout->invalidate();
    widget->updateGeometry();
  }
  emit PageMade();
}

void CMainPane::showEvent(QShowEvent* event) {
  if (m_buildPage) {
    EnsurePage();
    // The pane's children were shown before this event: the page joins
    // them now, in this frame, not one later.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide)) child->show();
  }
  QFrame::showEvent(event);
}
