// CFinalActionPrompt: the final actions a run asks for (reboot, log off,
// close the browser), kept in the model set's queue. The most drastic
// pending one is offered in a box that does not block the program (over an
// open modal window it is modal itself); "later" brings it back after the
// reminder period, "Wait For Next Reboot" drops the queue.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <list>
#include <string>

#include "gui/core/FinalActions.h"

class CTranslatable;
class QMessageBox;

class CFinalActionPrompt : public QObject {
  Q_OBJECT
 public:
  // `context` translates the box's texts; `queue` is the model set's.
  CFinalActionPrompt(const CTranslatable& context, std::list<FinalAction>& queue);

  // Queues the action and offers the most drastic pending one.
  void Request(const std::u16string& text, int kind);
  // How long "later" waits before the box comes back.
  void SetReminderMs(int ms) { m_reminderMs = ms; }
  QTimer& ReminderTimer() { return m_timer; }

 public slots:
  void DisplayNeedReboot(QString text);
  void DisplayNeedLogoff(QString text);
  void DisplayNeedCloseIe(QString text);
  void DoPickFinalAction();
  void RestartFinalActionTimer();
  void IgnoreFinalAction();
  void DoFinalReboot();
  void DoFinalLogout();
  void DoFinalCloseIE();

 private:
  // The permission box still open, or null.
  static QMessageBox* OpenFinalActionBox();

  const CTranslatable& m_context;
  std::list<FinalAction>& m_queue;
  QTimer m_timer;
  int m_reminderMs = 300000;
};
