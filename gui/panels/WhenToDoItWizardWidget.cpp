/*
 * Lays out a banner worded for the feature above two check boxes, and maps the boxes to and from a
 * bit set. The feature code serves only to pick the banner's title and is not kept. A click on the
 * first box is passed on as RunNow, while the schedule box is simply read through GetChoice.
 */
#include "gui/panels/WhenToDoItWizardWidget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/foundation/GradientBanner.h"
#include "gui/panels/PanelTexts.h"

namespace {

// Returns the untranslated text, which the constructor passes through PanelText. An unknown code
// gets a neutral title.
const char* BannerTitle(int feature) {
  switch (feature) {
    case WhenToDoItFeature_Registry:
      return "Tell Calvorix when to clean my registry";
    case WhenToDoItFeature_FreeSpace:
      return "Tell Calvorix when to reclaim free space";
    case WhenToDoItFeature_EraseTraces:
      return "Tell Calvorix when to erase my traces";
    case WhenToDoItFeature_Optimize:
      return "Tell Calvorix when to optimize my drive";
    default:
      return "When to do it";
  }
}

}  // namespace

CWhenToDoItWizardWidget::CWhenToDoItWizardWidget(int feature, bool showRunNow, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext) {
  m_runNow = new QCheckBox(PanelText(*this, "Run Now"));
  m_schedule = new QCheckBox(
      PanelText(*this, "Enable an Helmsway Schedule (Choose schedule option during final step of the Wizard)"));
  // Ticked and shown together, so a box hidden here starts unticked and GetChoice answers 2, the
  // schedule bit alone.
  m_runNow->setChecked(showRunNow);
  m_runNow->setVisible(showRunNow);
  m_schedule->setChecked(true);

  auto* outer = new QVBoxLayout(this);
  // The banner lines up with the page's other section banners.
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new CGradientWizardBanner(PanelText(*this, BannerTitle(feature)), QString(), this));
  auto* row = new QHBoxLayout;
  row->addSpacing(10);
  auto* boxes = new QVBoxLayout;
  boxes->addWidget(m_runNow);
  boxes->addWidget(m_schedule);
  row->addLayout(boxes);
  outer->addLayout(row);

  // QCheckBox emits clicked for user clicks but not for setChecked, so SetChoice does not set off
  // RunNow.
  connect(m_runNow, &QCheckBox::clicked, this, &CWhenToDoItWizardWidget::RunNow);
}

CWhenToDoItWizardWidget::~CWhenToDoItWizardWidget() = default;

int CWhenToDoItWizardWidget::GetChoice() const {
  // Both boxes ticked give 1 | 2 = 3.
  return (m_runNow->isChecked() ? WhenToDoItChoice_RunNow : 0) |
         (m_schedule->isChecked() ? WhenToDoItChoice_Schedule : 0);
}

// Changes the ticks, not the visibility; bits other than these two are ignored.
void CWhenToDoItWizardWidget::SetChoice(int choice) {
  m_runNow->setChecked((choice & WhenToDoItChoice_RunNow) != 0);
  m_schedule->setChecked((choice & WhenToDoItChoice_Schedule) != 0);
}
