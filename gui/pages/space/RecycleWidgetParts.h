// What the window that makes the free-space pane hands it, and the pane
// hands on to its pages, tables and dialogs: the free-space and duplicates
// areas' controllers, the models they show, the program's settings,
// where the splitters' places and the tables' layouts are kept, and the
// general controller the "When to do it" line opens the Helmsway pane
// through.
#pragma once

class CModelSet;
class IController;
class IDuplicatesController;
class IFreeSpaceController;
class QSettings;

struct CRecycleWidgetParts {
  IFreeSpaceController& freeSpace;
  IDuplicatesController& duplicates;
  CModelSet& models;
  QSettings& settings;
  IController& controller;
};
