// The method and drive summaries (see HelmswayTaskGroups.h).
#include "gui/pages/options/HelmswayTaskGroups.h"

#include <QVBoxLayout>

#include "common/schedule/ScheduleOptions.h"
#include "gui/foundation/AccLabel.h"
#include "gui/pages/options/HelmswayOptionLabel.h"
#include "gui/pages/options/OptionsTexts.h"

namespace {

// The column has no parent until setLayout hands it to a group.
QVBoxLayout* NewColumn() {
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  return column;
}

}  // namespace

CHelmswayOptionsGroup::CHelmswayOptionsGroup(QWidget* parent)
    : QWidget(parent), CTranslatable(kProgramTranslationContext) {}

CHelmswayOptionsGroup::~CHelmswayOptionsGroup() = default;

void CHelmswayOptionsGroup::SetMethods(std::uint32_t methods) {
  Clear();
  m_methods = methods;
  Build();
}

// The layout has to go, as a widget that still has one does not accept another. Deleting it leaves
// the labels alive, so they are deleted separately, and the pointers are reset so that a line not
// rebuilt is not deleted twice.
void CHelmswayOptionsGroup::Clear() {
  delete layout();
  delete m_methodLabel;
  m_methodLabel = nullptr;
  delete m_systemFilesLabel;
  m_systemFilesLabel = nullptr;
}

void CHelmswayOptionsGroup::Build() {
  static constexpr struct {
    std::uint32_t bit;
    const char* text;
  } kMethodLines[] = {
      {ScheduleMethod_Analyze, "Analyze"},
      {ScheduleMethod_Defrag, "Defrag Only"},
      {ScheduleMethod_Stratify, "Stratify"},
      {ScheduleMethod_ConsolidateFreeSpace, "Consolidate Free Space"},
  };
  QVBoxLayout* column = NewColumn();
  for (const auto& line : kMethodLines) {
    if (!(m_methods & line.bit)) continue;
    m_methodLabel = new CHelmswayOptionLabel(TranslatedText(*this, line.text), this);
    column->addWidget(m_methodLabel);
    // The first match in table order wins: with both the analyse and the defragment bits set, only
    // "Analyze" appears.
    break;
  }
  // Tested apart from the method lines, so this line can follow any of them or stand alone.
  if (m_methods & ScheduleMethod_Offline) {
    m_systemFilesLabel = new CHelmswayOptionLabel(TranslatedText(*this, "Optimize System Files"), this);
    column->addWidget(m_systemFilesLabel);
  }
  setLayout(column);
}

CHelmswayDriveGroup::CHelmswayDriveGroup(QWidget* parent) : QWidget(parent), CTranslatable(kProgramTranslationContext) {
  // Starts with an empty list of drives, so that the minimum width below is measured with the
  // heading and "No Drive Selected" in place.
  CVolumeSelection none;
  none.mode = CVolumeSelection::kListedDrives;
  SetSelection(none);
  setMinimumWidth(sizeHint().width());
}

CHelmswayDriveGroup::~CHelmswayDriveGroup() = default;

void CHelmswayDriveGroup::SetSelection(const CVolumeSelection& selection) {
  // Clear must run first: it reads m_mode as the previous selection left it, and BuildLabels
  // overwrites that.
  Clear();
  BuildLabels(selection);
  BuildLayout();
}

void CHelmswayDriveGroup::Clear() {
  delete layout();
  // Only the listed mode has a heading. On the very first call the pointer is still null and
  // nothing is deleted.
  if (m_mode == CVolumeSelection::kListedDrives && m_heading) {
    delete m_heading;
    m_heading = nullptr;
  }
  qDeleteAll(m_labels);
  m_labels.clear();
}

// The labels are made without a parent here; setLayout in BuildLayout makes them children of the
// group.
void CHelmswayDriveGroup::BuildLabels(const CVolumeSelection& selection) {
  m_mode = selection.mode;
  if (m_mode != CVolumeSelection::kListedDrives) {
    m_labels.append(new CHelmswayOptionLabel(TranslatedText(*this, "All Drives")));
  } else if (selection.names.empty()) {
    m_labels.append(new CHelmswayOptionLabel(TranslatedText(*this, "No Drive Selected")));
  } else {
    for (const std::u16string& name : selection.names)
      m_labels.append(new CHelmswayOptionLabel(QString::fromStdU16String(name)));
  }
}

void CHelmswayDriveGroup::BuildLayout() {
  QVBoxLayout* column = NewColumn();
  if (m_mode == CVolumeSelection::kListedDrives) {
    m_heading = new CAccLabel(TranslatedText(*this, "Selected Drives:"), this);
    column->addWidget(m_heading);
  }
  for (CHelmswayOptionLabel* label : m_labels) column->addWidget(label);
  setLayout(column);
}
