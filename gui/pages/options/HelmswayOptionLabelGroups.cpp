// The option line groups (see HelmswayOptionLabelGroups.h).
#include "gui/pages/options/HelmswayOptionLabelGroups.h"

#include <QVBoxLayout>
#include <iterator>

#include "common/schedule/ScheduleOptions.h"
#include "gui/pages/options/HelmswayOptionLabel.h"
#include "gui/pages/options/OptionsTexts.h"

CHelmswayOptionLabelGroupBase::CHelmswayOptionLabelGroupBase(QWidget* parent) : QWidget(parent) {}

CHelmswayOptionLabelGroupBase::~CHelmswayOptionLabelGroupBase() = default;

// Walks the table once, making a child line for each row whose bit is in present and noting that
// bit in m_options. With the browser table and present = 5, the rows 1 and 4 get lines, 2 and 8
// are skipped, and m_options ends as 5. The layout is set here, so a group calls this once, from
// its constructor.
void CHelmswayOptionLabelGroupBase::BuildLines(const CTranslatable& texts, const LineRow* rows, std::size_t count,
                                               std::uint32_t present) {
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (!(rows[i].bit & present)) continue;
    auto* line = new CHelmswayOptionLabel(TranslatedText(texts, rows[i].text), this);
    // The map sorts by bit and serves look-ups only; the order on screen comes from the order in
    // which the column receives the lines.
    m_lines[rows[i].bit] = line;
    m_options |= rows[i].bit;
    column->addWidget(line);
  }
  setLayout(column);
}

void CHelmswayOptionLabelGroupBase::SetOptions(std::uint32_t mask) {
  // Reduce the mask to the bits that have a line. With lines for 1 and 4, a mask of 6 gives 4: bit
  // 2 has no line and must not turn up in GetOptions.
  std::uint32_t shown = 0;
  for (const auto& [bit, line] : m_lines)
    if (mask & bit) shown |= bit;
  // The comparison is with the stored options, not with isVisible, which is false for every line
  // while a parent is hidden. It also holds on the first call, as m_options then names all the
  // lines built.
  if (shown == m_options) return;
  for (const auto& [bit, line] : m_lines) line->setVisible((mask & bit) != 0);
  m_options = shown;
}

// Looks up one exact bit. The result is null for a bit without a line, such as a browser that was
// not found, and for a combination of bits, so callers must check it.
CHelmswayOptionLabel* CHelmswayOptionLabelGroupBase::Line(std::uint32_t bit) const {
  auto found = m_lines.find(bit);
  return found == m_lines.end() ? nullptr : found->second;
}

namespace {

constexpr CHelmswayOptionLabelGroupBase::LineRow kBrowserRows[] = {
    {1, "Microsoft Internet Explorer"},
    {2, "Firefox"},
    {4, "Opera"},
    {8, "Netscape Navigator"},
};

// The rows stand in display order, not in bit order: the line for bit 8 comes first and the one
// for bit 4 last.
constexpr CHelmswayOptionLabelGroupBase::LineRow kTraceRows[] = {
    {8, "Computer browsing history"}, {16, "Most Recently Used Files Lists"}, {1, "Internet Cache"},
    {2, "Internet Cookies"},          {4, "Internet Browsing History"},
};

constexpr CHelmswayOptionLabelGroupBase::LineRow kFreeSpaceRows[] = {
    {FreeSpaceOption_RecycleBin, "Recycle Bin"},
    {FreeSpaceOption_TemporaryFiles, "Temporary Files"},
};

constexpr CHelmswayOptionLabelGroupBase::LineRow kRegistryRows[] = {
    {RegistryCleanerOption_StartUp, "StartUp"},
    {RegistryCleanerOption_SharedDlls, "Shared DLLs"},
    {RegistryCleanerOption_Fonts, "Fonts"},
    {RegistryCleanerOption_ApplicationInfo, "Application Info"},
    {RegistryCleanerOption_ComActiveX, "COM/ActiveX"},
    {RegistryCleanerOption_FileExtensions, "File Extensions"},
    {RegistryCleanerOption_SharedFolders, "Shared Folders"},
    {RegistryCleanerOption_HelpFiles, "Help Files"},
    {RegistryCleanerOption_RecentLists, "Most Recently Used Lists"},
    {RegistryCleanerOption_BackupBeforeDeletion, "Backup Before Deletion"},
};

}  // namespace

CHelmswayEraseTracesBrowsersLabelGroup::CHelmswayEraseTracesBrowsersLabelGroup(std::uint32_t browsersFound,
                                                                               QWidget* parent)
    : CHelmswayOptionLabelGroupBase(parent), CTranslatable(kProgramTranslationContext) {
  BuildLines(*this, kBrowserRows, std::size(kBrowserRows), browsersFound);
}
CHelmswayEraseTracesBrowsersLabelGroup::~CHelmswayEraseTracesBrowsersLabelGroup() = default;

CHelmswayEraseTracesOptionsLabelGroup::CHelmswayEraseTracesOptionsLabelGroup(QWidget* parent)
    : CHelmswayOptionLabelGroupBase(parent), CTranslatable(kProgramTranslationContext) {
  BuildLines(*this, kTraceRows, std::size(kTraceRows));
}
CHelmswayEraseTracesOptionsLabelGroup::~CHelmswayEraseTracesOptionsLabelGroup() = default;

CHelmswayFreeSpaceOptionsLabelGroup::CHelmswayFreeSpaceOptionsLabelGroup(QWidget* parent)
    : CHelmswayOptionLabelGroupBase(parent), CTranslatable(kProgramTranslationContext) {
  BuildLines(*this, kFreeSpaceRows, std::size(kFreeSpaceRows));
}
CHelmswayFreeSpaceOptionsLabelGroup::~CHelmswayFreeSpaceOptionsLabelGroup() = default;

CHelmswayRegCleanerOptionsLabelGroup::CHelmswayRegCleanerOptionsLabelGroup(QWidget* parent)
    : CHelmswayOptionLabelGroupBase(parent), CTranslatable(kProgramTranslationContext) {
  BuildLines(*this, kRegistryRows, std::size(kRegistryRows));
}
CHelmswayRegCleanerOptionsLabelGroup::~CHelmswayRegCleanerOptionsLabelGroup() = default;
