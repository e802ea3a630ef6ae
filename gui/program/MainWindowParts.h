// What each page area puts into the main window: the upper panel, the
// button panel and the central stack's panes. The program installs them
// once before it makes the window; tests of the whole window do the same.
#pragma once

void InstallMainWindowParts();
