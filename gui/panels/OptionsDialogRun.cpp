/*
 * Builds the common frame of the task dialogs and runs such a dialog until its choice is saved or
 * dropped. A dialog sets the frame's layout switches, calls Build(), and only then Connect(),
 * which needs the buttons Build() creates. The OK button is left unconnected, so each dialog
 * decides what happens before accept(). RunUntilSaved() relies on that accept() to start a save.
 */
#include "gui/panels/OptionsDialogRun.h"

#include <QButtonGroup>
#include <QDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/HorizontalLine.h"
#include "gui/panels/PanelTexts.h"

void CTaskDialogFrame::Build(QDialog* dialog, const CTranslatable& texts, int on, const QString& helpKey, QWidget* body,
                             bool stretchBelowBody) {
  enabled = new QRadioButton(PanelText(texts, "Enabled"));
  disabled = new QRadioButton(PanelText(texts, "Disabled (Manual Mode)"));
  (on != 0 ? enabled : disabled)->setChecked(true);
  auto* group = new QButtonGroup(dialog);
  group->setExclusive(true);
  group->addButton(enabled);
  group->addButton(disabled);
  auto* learnMore = new CClickHereWidget(dialog);
  learnMore->SetHelpKey(helpKey);
  ok = new QPushButton(PanelText(texts, "OK"));
  cancel = new QPushButton(PanelText(texts, "Cancel"));

  // The buttons have no parent yet; adding them through this layout makes the dialog their owner.
  auto* outer = new QVBoxLayout(dialog);
  auto* top = new QHBoxLayout;
  auto* radios = new QVBoxLayout;
  radios->addWidget(enabled);
  radios->addWidget(disabled);
  top->addLayout(radios);
  // The stretch takes the spare width: before the link it pushes the link to the right edge, after
  // it the link stays beside the pair.
  if (!linkBesidePair) top->addStretch();
  top->addWidget(learnMore);
  if (linkBesidePair) top->addStretch();
  outer->addLayout(top);
  if (spaceAboveBody > 0) outer->addSpacing(spaceAboveBody);
  outer->addWidget(body);
  if (stretchBelowBody) outer->addStretch();
  if (lineAboveButtons) outer->addWidget(CreateHorizontalLine(dialog));
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(ok);
  bottom->addWidget(cancel);
  outer->addLayout(bottom);
}

void CTaskDialogFrame::ConnectCancel(QDialog* dialog) {
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

bool RunUntilSaved(QDialog& dialog, const std::function<bool()>& save) {
  const CTranslatable texts(kProgramTranslationContext);
  // exec() only hides the dialog when it ends, so the next round shows the same widgets with their
  // state kept. Any result other than Accepted ends the loop without a save.
  while (dialog.exec() == QDialog::Accepted) {
    if (save()) return true;
    QMessageBox::warning(&dialog, dialog.windowTitle(),
                         PanelText(texts,
                                   "The schedule could not be saved. Your choice is still shown: "
                                   "try again, or cancel to leave the schedule as it was."));
  }
  return false;
}
