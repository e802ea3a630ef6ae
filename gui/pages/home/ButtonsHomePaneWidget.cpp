// The home area's pane (see ButtonsHomePaneWidget.h).
#include "gui/pages/home/ButtonsHomePaneWidget.h"

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/View.h"
#include "gui/panels/MainNav.h"

CButtonsHomePaneWidget::CButtonsHomePaneWidget(IController& controller, QWidget* parent, Qt::WindowFlags flags)
    : CButtonsPaneWidget(controller, parent, flags), CTranslatable(kProgramTranslationContext) {
  auto* description = new CAccLabel(
      NavText(*this,
              "<strong>Performance Check:</strong><br>A complete check of your PC to ensure it is running at peak "
              "performance levels.</P>"),
      this);
  // The column is 170 pixels wide, so the sentence has to break over several lines.
  description->setWordWrap(true);
  auto* panel = new CMainNavSubButtonsPanel(this);
  panel->AddWidget(description);
  panel->AddStretch();
  // Comes last because the frame is handed the finished panel, with the label already in it.
  m_frame.Build(this, *this, MainPaneHome, nullptr, panel);
}

// Reached through CButtonsPanel::SkinChanged; the description is plain text and needs no
// reloading.
void CButtonsHomePaneWidget::SkinChanged() { m_frame.ReloadIcons(); }
