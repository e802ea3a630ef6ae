// The "When to do it" line of a settings page (WhenToDoItWidget.h).
#include "gui/panels/WhenToDoItWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common/schedule/ScheduleOptions.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/HorizontalLine.h"
#include "gui/foundation/View.h"
#include "gui/panels/NextRunComboBox.h"
#include "gui/panels/PanelTexts.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/schedule/ScheduleTrigger.h"

// showHelmsway must hold a callable: OnNextRunItemChanged invokes it unchecked, and an empty
// std::function throws when called.
CWhenToDoItWidget::CWhenToDoItWidget(std::function<void()> showHelmsway, int feature, QWidget* parent,
                                     Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_showHelmsway(std::move(showHelmsway)),
      m_feature(feature) {
  m_nextRun = new CNextRunComboBox(this);
  m_nextRun->SetMinimumContentsLength(30);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* heading = new QHBoxLayout;
  heading->addWidget(new CAccLabel(PanelText(*this, "When to do it:"), this));
  heading->addWidget(CreateHorizontalLine(this), 1, Qt::AlignVCenter);
  outer->addLayout(heading);
  auto* row = new QHBoxLayout;
  row->addSpacing(80);
  auto* caption = new CAccLabel(PanelText(*this, "Next scheduled run:"), this);
  // Names the box for screen readers: the label lies beside the box's
  // holder, not beside the box itself.
  caption->setBuddy(m_nextRun->ComboBox());
  // The accessible name is the caption without its colon: "Next scheduled run:" becomes "Next
  // scheduled run".
  m_nextRun->ComboBox()->setAccessibleName(caption->text().remove(u':'));
  row->addWidget(caption);
  row->addWidget(m_nextRun);
  row->addStretch();
  outer->addLayout(row);

  // Choosing "Modify" in the box ends in OnNextRunItemChanged, which runs the stored callback.
  connect(m_nextRun, &CNextRunComboBox::ModifyActivated, this, &CWhenToDoItWidget::OnNextRunItemChanged);
}

CWhenToDoItWidget::~CWhenToDoItWidget() = default;

// Tests from the outside in: the schedule must be non-empty and enabled, then have a definition,
// and only then is this feature's own switch read. The null check has to precede the switch, which
// reads through the pointer.
bool CWhenToDoItWidget::IsTaskScheduled(const CScheduleInfo& schedule) const {
  if (schedule.IsEmpty() || !schedule.IsEnabled()) return false;
  const CNqScheduleBase* tasks = schedule.Definition();
  if (tasks == nullptr) return false;
  switch (m_feature) {
    case WhenToDoItFeature_Registry:
      return tasks->regCleaner.on != 0;
    case WhenToDoItFeature_FreeSpace:
      return tasks->freeSpace.on != 0;
    case WhenToDoItFeature_EraseTraces:
      return tasks->eraseTraces.on != 0;
    case WhenToDoItFeature_Optimize:
      return tasks->optimize.on != 0;
    // A feature code outside the four counts as not scheduled, so SetSchedule clears the box for
    // it.
    default:
      return false;
  }
}

// Shows the schedule's trigger only if this feature takes part. An enabled schedule that runs just
// the registry task leaves the box cleared on the free-space page.
void CWhenToDoItWidget::SetSchedule(const CScheduleInfo& schedule) {
  if (IsTaskScheduled(schedule))
    m_nextRun->SetSchedule(schedule.ToTrigger());
  else
    m_nextRun->ClearSchedule();
}

void CWhenToDoItWidget::OnNextRunItemChanged() { m_showHelmsway(); }
