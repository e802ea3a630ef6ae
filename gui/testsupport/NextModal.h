// Acting on a modal window a test is about to open: the act is queued and
// runs once the window is up, from the modal window's own event loop.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

// Runs `act` on the next modal window to open, once it is up.
inline void OnNextModal(std::function<void(QWidget*)> act) {
  QTimer::singleShot(0, [act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      OnNextModal(act);
      return;
    }
    act(modal);
  });
}
