#include "gui/foundation/PolishedDialog.h"

#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QPushButton>

namespace {

// Once the dialog shows, its buttons wear the skin: each keeps at least
// the width its text needs then, and the dialog grows to hold them.
class CButtonWidthKeeper : public QObject {
 public:
  explicit CButtonWidthKeeper(QDialog* dialog) : QObject(dialog), m_dialog(dialog) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_dialog && event->type() == QEvent::Show) Fit();
    return QObject::eventFilter(watched, event);
  }

  void Fit() {
    for (QPushButton* button : m_dialog->findChildren<QPushButton*>()) {
      button->ensurePolished();
      button->setMinimumWidth(button->sizeHint().width());
    }
    if (m_dialog->layout()) m_dialog->layout()->activate();
    const QSize need = m_dialog->minimumSizeHint();
    if (need.width() > m_dialog->width() || need.height() > m_dialog->height())
      m_dialog->resize(need.expandedTo(m_dialog->size()));
  }

 private:
  QDialog* m_dialog;
};

}  // namespace

void FitDialogToPolishedContents(QDialog* dialog) {
  auto* keeper = new CButtonWidthKeeper(dialog);
  dialog->installEventFilter(keeper);
}
