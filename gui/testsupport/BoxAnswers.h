// Answers the message boxes a test's code opens: each modal box seen is
// recorded ("title|text"), checked to be plain text and closed with the
// next answer (the last one for every box after it); `during` runs while
// the first box is open.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>

class CBoxAnswers : public QObject {
 public:
  explicit CBoxAnswers(QList<QMessageBox::StandardButton> answers, std::function<void()> during = {})
      : m_answers(std::move(answers)), m_during(std::move(during)) {
    connect(&m_poll, &QTimer::timeout, this, &CBoxAnswers::Look);
    m_poll.start(10);
  }
  QStringList seen;

 private:
  void Look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box == m_answered) return;
    m_answered = box;
    seen << box->windowTitle() + '|' + box->text();
    QVERIFY(box->textFormat() == Qt::PlainText);
    if (m_during) {
      m_poll.stop();
      m_during();
      m_poll.start(10);
    }
    const QMessageBox::StandardButton answer = m_answers.size() > 1 ? m_answers.takeFirst() : m_answers.front();
    box->done(answer);
  }
  QList<QMessageBox::StandardButton> m_answers;
  std::function<void()> m_during;
  QTimer m_poll;
  QPointer<QMessageBox> m_answered;
};
