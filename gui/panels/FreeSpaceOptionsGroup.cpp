/*
 * Offers the two free-space cleaning choices as check boxes, filed in m_boxes under their option
 * values for the base class to use.
 */
#include "gui/panels/FreeSpaceOptionsGroup.h"

#include <QCheckBox>
#include <QVBoxLayout>

#include "common/schedule/ScheduleOptions.h"
#include "gui/panels/PanelTexts.h"

CFreeSpaceOptionsGroup::CFreeSpaceOptionsGroup(QWidget* parent)
    : COptionsCheckBoxGroupBase(parent), CTranslatable(kProgramTranslationContext) {
  auto* recycleBin = new QCheckBox(PanelText(*this, "Recycle Bin"), this);
  auto* tempFiles = new QCheckBox(PanelText(*this, "Temporary Files"), this);
  m_boxes[FreeSpaceOption_RecycleBin] = recycleBin;
  m_boxes[FreeSpaceOption_TemporaryFiles] = tempFiles;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // Holds the group at its preferred size, so it does not stretch with its surroundings.
  column->setSizeConstraint(QLayout::SetFixedSize);
  column->addWidget(recycleBin);
  column->addWidget(tempFiles);
  ConnectBoxes(true);
}
