// What each page area puts into the main window: the upper panel, the
// button panel and the central stack's panes. The program installs them
// once before it makes the window; tests of the whole window do the same.
#pragma once

// When the optimise page is made: with the window, or held back by its
// pane until the pane is first needed or the window builds its held-back
// pages (CMainWindow::BuildDeferredPages).
enum class OptimizePageBuild { WithWindow, Deferred };

void InstallMainWindowParts(OptimizePageBuild optimize = OptimizePageBuild::WithWindow);
