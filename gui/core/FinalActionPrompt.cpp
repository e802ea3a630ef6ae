#include "gui/core/FinalActionPrompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "gui/core/AppShared.h"
#include "gui/foundation/SkinPixmaps.h"

namespace {

using app_shared::Tr;

const QString kFinalActionBoxName = QStringLiteral("FinalActionBox");

}  // namespace

CFinalActionPrompt::CFinalActionPrompt(const CTranslatable& context, std::list<FinalAction>& queue)
    : m_context(context), m_queue(queue) {
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, &CFinalActionPrompt::DoPickFinalAction);
}

void CFinalActionPrompt::Request(const std::u16string& text, int kind) {
  m_timer.stop();
  AddFinalAction(m_queue, kind, text);
  DoPickFinalAction();
}

void CFinalActionPrompt::DisplayNeedReboot(QString text) { Request(text.toStdU16String(), FinalAction::Reboot); }

void CFinalActionPrompt::DisplayNeedLogoff(QString text) { Request(text.toStdU16String(), FinalAction::LogOff); }

void CFinalActionPrompt::DisplayNeedCloseIe(QString text) {
  Request(text.toStdU16String(), FinalAction::CloseWebBrowser);
}

QMessageBox* CFinalActionPrompt::OpenFinalActionBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box && box->isVisible() && box->objectName() == kFinalActionBoxName) return box;
  }
  return nullptr;
}

void CFinalActionPrompt::DoPickFinalAction() {
  m_timer.stop();
  const FinalAction* chosen = MostDrasticFinalAction(m_queue);
  if (!chosen || OpenFinalActionBox()) return;

  auto* box = new QMessageBox(QMessageBox::Information, Tr(m_context, "Calvorix needs your permission"),
                              QString::fromStdU16String(chosen->message), QMessageBox::NoButton, nullptr,
                              Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  box->setObjectName(kFinalActionBoxName);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // While a modal window is open (the support dialog after a repair) it
  // blocks every window opened before it: the box then comes modal over
  // it, or it could not be answered. Otherwise the program stays usable.
  box->setWindowModality(QApplication::activeModalWidget() ? Qt::ApplicationModal : Qt::NonModal);
  box->setIconPixmap(LoadSkinPixmap(u"bullet_info_32.png"_qs));
  const char* now = "OK";
  const char* later = "Remind Me Later";
  void (CFinalActionPrompt::*action)() = &CFinalActionPrompt::DoFinalCloseIE;
  if (chosen->kind == FinalAction::Reboot) {
    now = "Reboot Now";
    later = "Reboot Later";
    action = &CFinalActionPrompt::DoFinalReboot;
  } else if (chosen->kind == FinalAction::LogOff) {
    now = "Log Off Now";
    action = &CFinalActionPrompt::DoFinalLogout;
  }
  QPushButton* yes = box->addButton(Tr(m_context, now), QMessageBox::YesRole);
  QPushButton* no = box->addButton(Tr(m_context, later), QMessageBox::NoRole);
  QPushButton* wait = box->addButton(Tr(m_context, "Wait For Next Reboot"), QMessageBox::RejectRole);
  connect(yes, &QPushButton::clicked, this, action);
  // Return, or a key pressed while the box comes up, must not end the
  // session: the default is the answer that does nothing now, and Escape
  // gives the same.
  box->setDefaultButton(wait);
  box->setEscapeButton(wait);
  box->show();
  connect(no, &QPushButton::clicked, this, &CFinalActionPrompt::RestartFinalActionTimer);
  connect(wait, &QPushButton::clicked, this, &CFinalActionPrompt::IgnoreFinalAction);
}

void CFinalActionPrompt::RestartFinalActionTimer() { m_timer.start(m_reminderMs); }

void CFinalActionPrompt::IgnoreFinalAction() {
  m_timer.stop();
  m_queue.clear();
}

// Neither asks the user again: the box was the question. The pending
// actions stay, so that a refusal of the system is offered again later.
void CFinalActionPrompt::DoFinalReboot() { EndSessionForFinalAction(FinalAction::Reboot); }

void CFinalActionPrompt::DoFinalLogout() { EndSessionForFinalAction(FinalAction::LogOff); }

void CFinalActionPrompt::DoFinalCloseIE() {}
