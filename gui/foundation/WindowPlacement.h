// Placing the program's dialogs: centred on their parent (or on the main
// window), or on the primary screen when the parent lies partly off it.
#pragma once

class QWidget;

// The main window dialogs fall back to when they have no parent; the
// application object sets it once the main window exists.
void SetPlacementMainWindow(QWidget* window);
QWidget* PlacementMainWindow();

// Removes the context-help button; moves the window to the middle of its
// parent (null: the main window) when it is smaller than the parent both
// ways, else leaves it where it is.
void CenterWindowOnParent(QWidget* window, QWidget* parent, bool adjust_size);
// Moves the window to the middle of `parent` (null: the main window), as
// the two below do; for a window whose size changed after it was placed.
void CentreOnParent(QWidget* window, QWidget* parent);
// The ending of every dialog's constructor: a size grip and a maximise
// button when resizable, else a fixed size (the dialog must have its
// layout); sized as its layout asks (or as it was sized before, unless
// `adjust_size`); then centred on its parent dialog or on the main window.
// A dialog larger than its screen's free area is held to that area and its
// contents scroll inside it, so nothing in it is squeezed: only down where
// their layout can be laid out as narrow as the area (wrapped texts and rows
// growing taller), else sideways too. `below` (the dialog's row of buttons)
// then stays under the part that scrolls, always in sight.
void FitDialogToScreen(QWidget* dialog, bool resizable, bool adjust_size, QWidget* below = nullptr);
