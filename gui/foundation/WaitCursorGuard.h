// The wait cursor for the length of a block: Qt's stack of override
// cursors makes nested guards work.
#pragma once

#include <QApplication>
#include <QCursor>

class CWaitCursorGuard {
 public:
  explicit CWaitCursorGuard(const QCursor& cursor = QCursor(Qt::WaitCursor)) {
    QApplication::setOverrideCursor(cursor);
  }
  ~CWaitCursorGuard() { QApplication::restoreOverrideCursor(); }
  CWaitCursorGuard(const CWaitCursorGuard&) = delete;
  CWaitCursorGuard& operator=(const CWaitCursorGuard&) = delete;
};
