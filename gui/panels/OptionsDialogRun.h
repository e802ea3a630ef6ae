// What the schedule's task options dialogs share: the "Enabled" /
// "Disabled (Manual Mode)" pair with a learn-more link, the body, the OK /
// Cancel row, and the modal run that saves the choice and keeps the dialog
// open when the save is refused.
#pragma once

#include <QObject>
#include <QRadioButton>
#include <functional>

class CTranslatable;
class QDialog;
class QPushButton;
class QString;
class QWidget;

class CTaskDialogFrame {
 public:
  // The buttons ("Enabled" ticked when `on` is not 0, both in one exclusive
  // group) and the dialog's layout: the pair with the learn-more link of
  // `helpKey` at its right, the body, a stretch when asked, OK and Cancel.
  void Build(QDialog* dialog, const CTranslatable& texts, int on, const QString& helpKey, QWidget* body,
             bool stretchBelowBody);

  // How the registry dialog differs from the others, set before Build: the
  // link right beside the pair, space above the body, a line above OK.
  bool linkBesidePair = false;
  int spaceAboveBody = 0;
  bool lineAboveButtons = false;

  // Both state buttons' clicks to `onStateChanged`; Cancel rejects.
  template <class Dialog>
  void Connect(Dialog* dialog, void (Dialog::*onStateChanged)()) {
    QObject::connect(enabled, &QRadioButton::clicked, dialog, onStateChanged);
    QObject::connect(disabled, &QRadioButton::clicked, dialog, onStateChanged);
    ConnectCancel(dialog);
  }

  QRadioButton* enabled = nullptr;
  QRadioButton* disabled = nullptr;
  QPushButton* ok = nullptr;
  QPushButton* cancel = nullptr;

 private:
  void ConnectCancel(QDialog* dialog);
};

// Runs the dialog until the user cancels (false) or OK is followed by a
// save that succeeds (true). A refused save is said in a message over the
// dialog, which then opens again with the user's choice as it was.
bool RunUntilSaved(QDialog& dialog, const std::function<bool()>& save);
