/*
 * Builds the check box groups of the erase-traces task from tables that pair a mask bit with a
 * text. Each constructor first fills the box map, then lays it out in a titled frame and connects
 * the boxes last, so the later steps find the map complete.
 */
#include "gui/panels/EraseTracesOptionsGroups.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QVBoxLayout>

#include "gui/panels/PanelTexts.h"

namespace {

// One box: the mask bit it stands for, which is also its key in the map, and its untranslated
// text.
struct BoxText {
  DWORD bit;
  const char* text;
};

constexpr BoxText kBrowsers[] = {
    {EraseTracesBrowser_InternetExplorer, "Microsoft Internet Explorer"},
    {EraseTracesBrowser_Firefox, "Firefox"},
    {EraseTracesBrowser_Opera, "Opera"},
    {EraseTracesBrowser_Netscape, "Netscape Navigator"},
};

constexpr BoxText kBrowserOptions[] = {
    {EraseTracesOption_Cache, "Internet Cache (requires computer reboot)"},
    {EraseTracesOption_Cookies, "Internet Cookies (requires computer reboot)"},
    {EraseTracesOption_BrowsingHistory, "Internet Browsing History (requires computer reboot)"},
};

constexpr BoxText kComputerOptions[] = {
    {EraseTracesOption_ComputerHistory, "Computer browsing history (requires computer reboot)"},
    {EraseTracesOption_RecentFileLists, "Most Recently Used Files Lists"},
};

// Makes a box for each table entry whose bit is in `wanted`. With `wanted` 5 (1 and 4), the
// entries for 1 and 4 get boxes and those for 2 and 8 get no map entry. The boxes have no parent
// until BuildGroupBox adds them to a layout.
template <std::size_t N>
void CreateBoxes(std::map<DWORD, QCheckBox*>& boxes, const CTranslatable& texts, const BoxText (&table)[N],
                 DWORD wanted) {
  for (const BoxText& entry : table) {
    if ((entry.bit & wanted) != 0) boxes[entry.bit] = new QCheckBox(PanelText(texts, entry.text));
  }
}

}  // namespace

void CEraseTracesOptionsGroupBase::BuildGroupBox(const QString& title) {
  auto* frame = new QGroupBox(title, this);
  auto* column = new QVBoxLayout(frame);
  // The map iterates by ascending key, so the bits decide the order on screen, not the order of
  // the table.
  for (const auto& entry : m_boxes) column->addWidget(entry.second);
  column->addStretch();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame);
}

// With a mask of 0 the frame appears without boxes.
CEraseTracesBrowserSelectionGroup::CEraseTracesBrowserSelectionGroup(DWORD availableBrowsers, QWidget* parent)
    : CEraseTracesOptionsGroupBase(parent), CTranslatable(kProgramTranslationContext) {
  CreateBoxes(m_boxes, *this, kBrowsers, availableBrowsers);
  BuildGroupBox(PanelText(*this, "Internet Browser"));
  ConnectBoxes(true);
}

CEraseTracesBrowserOptionsGroup::CEraseTracesBrowserOptionsGroup(QWidget* parent)
    : CEraseTracesOptionsGroupBase(parent), CTranslatable(kProgramTranslationContext) {
  // A mask with all bits set lets every table entry through.
  CreateBoxes(m_boxes, *this, kBrowserOptions, ~DWORD(0));
  BuildGroupBox(PanelText(*this, "Delete in browser"));
  ConnectBoxes(true);
}

CEraseTracesComputerOptionsGroup::CEraseTracesComputerOptionsGroup(QWidget* parent)
    : CEraseTracesOptionsGroupBase(parent), CTranslatable(kProgramTranslationContext) {
  CreateBoxes(m_boxes, *this, kComputerOptions, ~DWORD(0));
  BuildGroupBox(PanelText(*this, "Clear History"));
  ConnectBoxes(true);
}
