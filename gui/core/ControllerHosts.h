// What the areas' controllers ask of the application that owns them, in
// small pieces: each controller's host (OptimizeController.h, ...) is made
// of the pieces it uses and nothing more, so a controller never sees the
// application object's class. The application object implements them all.
#pragma once

#include <QString>
#include <cstddef>
#include <vector>

#include "gui/core/ModelCommon.h"
#include "gui/foundation/View.h"

class CHealthController;
class CModelSet;
class CNq2AgentInterface;
class CTranslatable;

// The registered views, told of every change.
class IViewList {
 public:
  virtual ~IViewList() = default;
  virtual const std::vector<IView*>& Views() const = 0;
  // Calls `operation` with `args` on every registered view, first to last.
  template <typename... Params, typename... Args>
  void Broadcast(void (IView::*operation)(Params...), Args&&... args) {
    const std::vector<IView*>& views = Views();
    for (size_t i = 0; i < views.size(); ++i) (views[i]->*operation)(args...);
  }
};

// The model set the pages show.
class IModelSetOwner {
 public:
  virtual ~IModelSetOwner() = default;
  virtual CModelSet& ModelSet() = 0;
};

// The agent client, connected only when the engine was reachable at start.
class IAgentOwner {
 public:
  virtual ~IAgentOwner() = default;
  virtual CNq2AgentInterface& Agent() = 0;
  virtual bool IsAgentInitialized() const = 0;
};

// The tray icon's busy state and tooltip of an area.
class ITrayProgress {
 public:
  virtual ~ITrayProgress() = default;
  virtual void TrayProgressBusy(CModelCommon::TPaneType pane, bool busy) = 0;
  virtual void TrayProgressTooltip(CModelCommon::TPaneType pane, const QString& text) = 0;
};

// The support dialog, offered when a server refuses a run.
class ISupportDialog {
 public:
  virtual ~ISupportDialog() = default;
  virtual void ShowSupportDialog() = 0;
};

// The health ratings a finished run changes.
class IHealthUpdates {
 public:
  virtual ~IHealthUpdates() = default;
  virtual CHealthController& Health() = 0;
};

// The program's translation context, for the texts a controller shows.
class ITranslator {
 public:
  virtual ~ITranslator() = default;
  virtual const CTranslatable& Translator() const = 0;
};
