// What a person using the keyboard or a screen reader meets wrong in a
// shown window. Each finder returns one line per fault.
#pragma once

#include <QStringList>

class QMenu;
class QWidget;

// Access keys of what `window` shows: labels of fields, a dialog's push
// buttons and the main window's upper panel buttons without one; keys
// that two buttons, boxes, group titles, tabs or labels share; fields
// (text fields, combo and spin boxes) with no name of their own that no
// label with a key names.
QStringList AccessKeyFaults(const QWidget* window);

// Entries of `menu` without an access key or sharing one.
QStringList MenuAccessKeyFaults(const QMenu* menu);

// What a screen reader hears of the controls shown in `window`, from
// their accessible objects (as the reader gets them): a control named by
// the value it shows, two controls of one kind with one name, and a table
// cell read otherwise than it is shown.
QStringList ReaderNameFaults(const QWidget* window);

// The steps of Tab round the controls shown in `window` that go against the
// reading order (up, but to the top of a column further right, or back
// left in a row), where more than the one step from the last control back
// to the first does.
QStringList TabOrderFaults(const QWidget* window);

// Whether the open popup `popup` is among the application's children as a
// screen reader walks them.
bool InReaderTree(const QWidget* popup);

// Whether Return presses a button of `dialog` wherever the focus is: one
// of its shown buttons is its default.
bool HasDefaultButton(const QWidget* dialog);
