// The registry cleaner's option boxes (RegCleanerOptionsGroup.h).
#include "gui/panels/RegCleanerOptionsGroup.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common/records/RegCleanerAdvice.h"

namespace {

constexpr int kColumnSpacing = 30;
constexpr int kBackupSpacing = 15;

// One area's box: its mask in the option value and the untranslated label, which the constructor's
// `make` translates.
struct OptionBox {
  DWORD bit;
  const char* label;
};

// Three columns of three areas, in the order the user reads them.
constexpr OptionBox kColumns[3][3] = {
    {{1u << kStartup, "StartUp"}, {1u << kSharedDlls, "Shared DLLs"}, {1u << kFonts, "Fonts"}},
    {{1u << kApplicationInfo, "Application Info"},
     {1u << kComActiveX, "COM/ActiveX"},
     {1u << kFileExtensions, "File Extensions"}},
    {{1u << kSharedFolders, "Shared Folders"},
     {1u << kHelpFiles, "Help Files"},
     {1u << kMruList, "Most Recently Used Lists"}},
};

}  // namespace

CRegCleanerOptionsGroup::CRegCleanerOptionsGroup(QWidget* parent)
    : COptionsCheckBoxGroupBase(parent), CTranslatable(kProgramTranslationContext) {
  // Also enters the box in m_boxes under its mask. A box made without this would be shown but
  // missing from the group's list of boxes.
  const auto make = [this](DWORD bit, const char* label) {
    auto* box = new QCheckBox(QString::fromStdU16String(TranslateString(*this, label)), this);
    m_boxes[bit] = box;
    return box;
  };
  auto* row = new QHBoxLayout;
  for (int column = 0; column < 3; ++column) {
    if (column > 0) row->addSpacing(kColumnSpacing);
    auto* boxes = new QVBoxLayout;
    for (const OptionBox& box : kColumns[column]) boxes->addWidget(make(box.bit, box.label));
    row->addLayout(boxes);
  }
  // The backup box goes through `make` like the areas but stands below the columns. Its bit lies
  // far above theirs: the default 0x80001FF is the backup bit 0x8000000 plus 0x1FF, the nine
  // lowest bits.
  QCheckBox* backup = make(kRegCleanerBackupOption, "Backup registry keys before deletion (recommended)");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addLayout(row);
  layout->addSpacing(kBackupSpacing);
  layout->addWidget(backup);
  layout->addStretch();
  // Comes last, when m_boxes holds the nine areas and the backup box.
  ConnectBoxes(true);
}
