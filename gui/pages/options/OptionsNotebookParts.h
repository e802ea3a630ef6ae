// What the options notebook is handed by the window that opens it, and
// hands on to its panes: the areas' controllers whose settings the panes
// read and write, the models they list drives from, the program's settings
// and the application's view list and drive lists.
#pragma once

#include <functional>

class CModelSet;
class IController;
class IDuplicatesController;
class IFreeSpaceController;
class IRegistryController;
class ITracesController;
class IView;
class QSettings;

struct COptionsNotebookParts {
  // The update check ("Check Now").
  IController& app;
  // The registry backups' folder.
  IRegistryController& registry;
  // The cookie lists, and the shredder's tree after the drive options.
  ITracesController& traces;
  // The temporary folders.
  IFreeSpaceController& freeSpace;
  // The folders the duplicate search avoids.
  IDuplicatesController& duplicates;
  const CModelSet& models;
  QSettings& settings;
  // The privacy pane hears of a new analysis while it is open.
  std::function<void(IView*)> registerView;
  std::function<void(IView*)> unregisterView;
  // The areas' drive lists, read again after the drive options changed.
  std::function<void()> refreshDriveLists;
};
