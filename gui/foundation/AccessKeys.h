// Access keys (Alt+letter) for every window of the program: buttons, check
// boxes, radio buttons, checkable group titles, tabs, labels of fields and
// the entries of menus get an underlined letter, unique among what their
// window shows at once (a menu's entries among themselves). A text that
// already carries a marker keeps it; the others get the first letter of a
// word that is still free, else any free letter or digit. Every text keeps
// its letters: only the marker is added. A label next to a field in a
// layout becomes the field's buddy, so that its key reaches the field and a
// screen reader hears the label as the field's name.
#pragma once

#include <QString>

class QWidget;

// Watches every window of the application from now on (idempotent): each
// window shown or laid out anew gets its keys, and its Tab order follows
// the reading order (TabOrder.h).
void InstallKeyboardAccess();

// Gives the keys of `window` now (what is shown of it).
void AssignAccessKeys(QWidget* window);

// The key a Qt text marks ("&Open" -> 'O', upper case), or a null QChar.
QChar AccessKeyOf(const QString& text);
