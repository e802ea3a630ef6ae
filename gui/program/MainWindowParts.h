// What each page area puts into the main window: the upper panel, the
// button panel and the central stack's panes. The program installs them
// once before it makes the window; tests of the whole window do the same.
#pragma once

// When the areas' pages are made: all with the window, or each held back by
// its pane until the pane is first shown or asked for, or the window builds
// its held-back pages (CMainWindow::BuildDeferredPages). The home page, the
// first screen, is always made with the window.
enum class PageBuild { WithWindow, WhenShown };

void InstallMainWindowParts(PageBuild pages = PageBuild::WithWindow);

class CApp;
struct COptionsNotebookParts;

// What the options notebook is handed when the application opens it.
COptionsNotebookParts OptionsNotebookPartsOf(CApp& app);

struct CCleanupWizardParts;

// What the cleanup wizard is handed: the application's controllers, model
// set, settings and list of views.
CCleanupWizardParts CleanupWizardPartsOf(CApp& app);
