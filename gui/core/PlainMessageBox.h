// The controller's message boxes: modal, and plain text, so that a path,
// a volume label or a browser's data shown in one is never read as markup.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Runs the box and answers the button pressed.
QMessageBox::StandardButton ShowPlainMessageBox(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                                const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton default_button = QMessageBox::NoButton);
