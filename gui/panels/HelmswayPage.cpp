// The wizard's Helmsway step (HelmswayPage.h).
#include "gui/panels/HelmswayPage.h"

#include <QVBoxLayout>

#include "gui/foundation/GradientBanner.h"
#include "gui/panels/PanelTexts.h"
#include "gui/panels/ScheduleTriggerWidget.h"

CHelmswayPage::CHelmswayPage(const CScheduleInfo& schedule, QWidget* parent)
    : QWidget(parent), CTranslatable(kProgramTranslationContext) {
  m_trigger = new CNq2ScheduleTriggerWidget(schedule, this);
  m_banner =
      new CGradientWizardBanner(PanelText(*this, "The following operations will be scheduled:"), QString(), this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_banner);
  layout->addSpacing(10);
  layout->addWidget(m_trigger);
  layout->addStretch();
}

CHelmswayPage::~CHelmswayPage() = default;

// Can be called again whenever the choice of areas changes: the branch with areas switches the
// editor back on after an earlier empty list had switched it off.
void CHelmswayPage::SummaryText(const QStringList& areas) {
  if (areas.isEmpty()) {
    m_trigger->SetScheduleEnabled(false);
    m_banner->SetTitle(PanelText(*this, "No operations will be scheduled"));
  } else {
    m_trigger->SetScheduleEnabled(true);
    // Two areas named A and B end the title with "A, B". A translation must keep the %1, or arg()
    // has no place for the names and they are missing from the title.
    m_banner->SetTitle(PanelText(*this, "The following operations will be scheduled: %1").arg(areas.join(u", "_qs)));
  }
  m_banner->update();
}

CScheduleTrigger CHelmswayPage::GetTrigger() const { return m_trigger->GetTrigger(); }
