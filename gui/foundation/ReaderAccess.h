// What a screen reader and the keyboard reach beyond Qt's defaults:
// - a combo box is named by its label (its buddy) or its own accessible
//   name, its value read as its value, where Qt names it by the value;
// - popups (menus, the Learn More tips) are children of the application
//   while they are open, so that a reader walking the tree finds them;
// - Shift+F10 opens a context menu as the Menu key does, and both open it
//   at the focused control's current item (a table's focused cell), not
//   at the mouse or the control's middle;
// - a table's cells are read with the editors open over them, and the
//   current cell is focused only while the table has the focus
//   (CTableAccessible), as a bar's current tab is (CTabBarAccessible);
// - a greyed push button's access key is read as an enabled one's.
#pragma once

class QAbstractButton;
class QString;
class QWidget;

// Installs them all for the application, once it exists (idempotent).
void InstallReaderAccess();

// Opens the context menu of the focused control inside `window` as the
// keyboard asks for it.
void OpenKeyboardContextMenu(QWidget* focus);

// Names `button` for a screen reader by what it acts on as well, as
// "Registry Errors: Select All", where another control in sight reads the
// same ("Select All" of the settings and of the results).
void NameByItsSubject(QAbstractButton* button, const QString& subject);
