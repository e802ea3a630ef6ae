/*
 * Builds a message box on the stack and blocks in exec(), whose nested event loop keeps delivering
 * events and queued signals meanwhile.
 */
#include "gui/core/PlainMessageBox.h"

QMessageBox::StandardButton ShowPlainMessageBox(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                                const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton default_button) {
  QMessageBox box(icon, title, text, buttons, parent);
  box.setTextFormat(Qt::PlainText);
  // With NoButton, Qt picks the default button itself.
  if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}
