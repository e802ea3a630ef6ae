// What the schedule's task options dialogs share: the "Enabled" /
// "Disabled (Manual Mode)" pair, the OK / Cancel row, and the modal run
// that saves the choice and keeps the dialog open when the save is refused.
#pragma once

#include <functional>

class CTranslatable;
class QDialog;
class QHBoxLayout;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

// Both buttons in an exclusive group owned by `dialog`, "Enabled" ticked
// when `on` is not 0; stacked in the returned column.
QVBoxLayout* BuildStateButtons(QDialog* dialog, const CTranslatable& texts, int on, QRadioButton** enabled,
                               QRadioButton** disabled);
// A stretch, then OK and Cancel.
QHBoxLayout* BuildOkCancelRow(QPushButton* ok, QPushButton* cancel);

// Runs the dialog until the user cancels (false) or OK is followed by a
// save that succeeds (true). A refused save is said in a message over the
// dialog, which then opens again with the user's choice as it was.
bool RunUntilSaved(QDialog& dialog, const std::function<bool()>& save);
