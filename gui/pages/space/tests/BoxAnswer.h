// Answers the modal message boxes that open while it lives, as a user
// would: records "title|text" of each and presses the given button.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class CBoxAnswer : public QObject {
 public:
  explicit CBoxAnswer(QMessageBox::StandardButton answer) : m_answer(answer) {
    connect(&m_poll, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || box == m_answered) return;
      m_answered = box;
      seen << box->windowTitle() + QLatin1Char('|') + box->text();
      box->done(m_answer);
    });
    m_poll.start(10);
  }

  QStringList seen;

 private:
  QMessageBox::StandardButton m_answer;
  QTimer m_poll;
  QPointer<QMessageBox> m_answered;
};
