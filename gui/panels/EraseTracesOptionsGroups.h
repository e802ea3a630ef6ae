// The three option groups of the erase-traces task: which browsers to
// clean, what to delete in a browser, what to clear on the computer. Each
// shows its boxes in a titled frame, top to bottom in ascending bit order.
// The browser-option bits (1, 2, 4) and the computer-option bits (8, 16)
// never overlap, so their owner keeps them in one mask.
#pragma once

#include "gui/foundation/Translation.h"
#include "gui/panels/OptionsCheckBoxGroupBase.h"

enum EraseTracesBrowser : DWORD {
  EraseTracesBrowser_InternetExplorer = 1,
  EraseTracesBrowser_Firefox = 2,
  EraseTracesBrowser_Opera = 4,
  EraseTracesBrowser_Netscape = 8,
};

enum EraseTracesOption : DWORD {
  EraseTracesOption_Cache = 1,
  EraseTracesOption_Cookies = 2,
  EraseTracesOption_BrowsingHistory = 4,
  EraseTracesOption_ComputerHistory = 8,
  EraseTracesOption_RecentFileLists = 16,
};

class CEraseTracesOptionsGroupBase : public COptionsCheckBoxGroupBase {
 public:
  using COptionsCheckBoxGroupBase::COptionsCheckBoxGroupBase;

 protected:
  // A frame with the title holding the boxes of the map, then a stretch.
  void BuildGroupBox(const QString& title);
};

class CEraseTracesBrowserSelectionGroup : public CEraseTracesOptionsGroupBase, public CTranslatable {
 public:
  // Boxes only for the browsers set in `availableBrowsers`.
  explicit CEraseTracesBrowserSelectionGroup(DWORD availableBrowsers, QWidget* parent = nullptr);
};

class CEraseTracesBrowserOptionsGroup : public CEraseTracesOptionsGroupBase, public CTranslatable {
 public:
  explicit CEraseTracesBrowserOptionsGroup(QWidget* parent = nullptr);
};

class CEraseTracesComputerOptionsGroup : public CEraseTracesOptionsGroupBase, public CTranslatable {
 public:
  explicit CEraseTracesComputerOptionsGroup(QWidget* parent = nullptr);
};
