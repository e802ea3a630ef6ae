#include "OptionsDialogRun.h"

#include <QButtonGroup>
#include <QDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "PanelTexts.h"

QVBoxLayout* BuildStateButtons(QDialog* dialog, const CTranslatable& texts, int on, QRadioButton** enabled,
                               QRadioButton** disabled) {
  *enabled = new QRadioButton(PanelText(texts, "Enabled"));
  *disabled = new QRadioButton(PanelText(texts, "Disabled (Manual Mode)"));
  (on != 0 ? *enabled : *disabled)->setChecked(true);
  auto* group = new QButtonGroup(dialog);
  group->setExclusive(true);
  group->addButton(*enabled);
  group->addButton(*disabled);
  auto* column = new QVBoxLayout;
  column->addWidget(*enabled);
  column->addWidget(*disabled);
  return column;
}

QHBoxLayout* BuildOkCancelRow(QPushButton* ok, QPushButton* cancel) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

bool RunUntilSaved(QDialog& dialog, const std::function<bool()>& save) {
  const CTranslatable texts(kProgramTranslationContext);
  while (dialog.exec() == QDialog::Accepted) {
    if (save()) return true;
    QMessageBox::warning(&dialog, dialog.windowTitle(),
                         PanelText(texts, "The schedule could not be saved. Your choice is still shown: "
                                          "try again, or cancel to leave the schedule as it was."));
  }
  return false;
}
