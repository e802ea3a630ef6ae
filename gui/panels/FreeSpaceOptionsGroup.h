// The free-space task's options as two boxes, "Recycle Bin" (bit 1) and
// "Temporary Files" (bit 2), without a title or frame.
#pragma once

#include "gui/foundation/Translation.h"
#include "gui/panels/OptionsCheckBoxGroupBase.h"

class CFreeSpaceOptionsGroup : public COptionsCheckBoxGroupBase, public CTranslatable {
 public:
  explicit CFreeSpaceOptionsGroup(QWidget* parent = nullptr);
};
