// CRegCleanerOptionsGroup: the registry cleaner's option boxes, one per
// registry area and one for the backup before deletion.
#pragma once

#include "gui/foundation/Translation.h"
#include "gui/panels/OptionsCheckBoxGroupBase.h"

// The registry cleaner's option bits: area i is 1 << i (its advice list);
// the backup bit writes a rollback file before cleaning.
inline constexpr DWORD kRegCleanerBackupOption = 0x8000000;
inline constexpr DWORD kRegCleanerDefaultOptions = 0x80001FF;

class CRegCleanerOptionsGroup : public COptionsCheckBoxGroupBase, public CTranslatable {
  Q_OBJECT

 public:
  explicit CRegCleanerOptionsGroup(QWidget* parent = nullptr);
};
