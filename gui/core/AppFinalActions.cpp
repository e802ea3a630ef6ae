// Final actions after a run: reboot, log off, close the browser. The most
// drastic pending one is offered in a box that does not block the program
// (over an open modal window it is modal itself); "later" brings it back
// after the reminder period.
#include <QMessageBox>
#include <QPushButton>

#include "AppShared.h"
#include "App.h"
#include "FinalActions.h"
#include "SkinPixmaps.h"

namespace {

using app_shared::Tr;

}  // namespace

void CApp::RequestFinalAction(const std::u16string& text, int kind) {
  m_finalActionTimer.stop();
  AddFinalAction(m_modelSet.FinalActions(), kind, text);
  DoPickFinalAction();
}

void CApp::DisplayNeedReboot(QString text) { RequestFinalAction(text.toStdU16String(), FinalAction::Reboot); }

void CApp::DisplayNeedLogoff(QString text) { RequestFinalAction(text.toStdU16String(), FinalAction::LogOff); }

void CApp::DisplayNeedCloseIe(QString text) {
  RequestFinalAction(text.toStdU16String(), FinalAction::CloseWebBrowser);
}

namespace {

const QString kFinalActionBoxName = QStringLiteral("FinalActionBox");

}  // namespace

QMessageBox* CApp::OpenFinalActionBox() const {
  for (QWidget* widget : topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box && box->isVisible() && box->objectName() == kFinalActionBoxName) return box;
  }
  return nullptr;
}

void CApp::DoPickFinalAction() {
  m_finalActionTimer.stop();
  const FinalAction* chosen = MostDrasticFinalAction(m_modelSet.FinalActions());
  if (!chosen || OpenFinalActionBox()) return;

  auto* box = new QMessageBox(QMessageBox::Information, Tr(*this, "Calvorix needs your permission"),
                              QString::fromStdU16String(chosen->message), QMessageBox::NoButton, nullptr,
                              Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  box->setObjectName(kFinalActionBoxName);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // While a modal window is open (the support dialog after a repair) it
  // blocks every window opened before it: the box then comes modal over
  // it, or it could not be answered. Otherwise the program stays usable.
  box->setWindowModality(activeModalWidget() ? Qt::ApplicationModal : Qt::NonModal);
  box->setIconPixmap(LoadSkinPixmap(u"bullet_info_32.png"_qs));
  const char* now = "OK";
  const char* later = "Remind Me Later";
  void (CApp::*action)() = &CApp::DoFinalCloseIE;
  if (chosen->kind == FinalAction::Reboot) {
    now = "Reboot Now";
    later = "Reboot Later";
    action = &CApp::DoFinalReboot;
  } else if (chosen->kind == FinalAction::LogOff) {
    now = "Log Off Now";
    action = &CApp::DoFinalLogout;
  }
  QPushButton* yes = box->addButton(Tr(*this, now), QMessageBox::YesRole);
  QPushButton* no = box->addButton(Tr(*this, later), QMessageBox::NoRole);
  QPushButton* wait = box->addButton(Tr(*this, "Wait For Next Reboot"), QMessageBox::RejectRole);
  connect(yes, &QPushButton::clicked, this, action);
  box->show();
  connect(no, &QPushButton::clicked, this, &CApp::RestartFinalActionTimer);
  connect(wait, &QPushButton::clicked, this, &CApp::IgnoreFinalAction);
}

void CApp::RestartFinalActionTimer() { m_finalActionTimer.start(m_finalActionReminderMs); }

void CApp::IgnoreFinalAction() {
  m_finalActionTimer.stop();
  m_modelSet.FinalActions().clear();
}

// Neither asks the user again: the box was the question. The pending
// actions stay, so that a refusal of the system is offered again later.
void CApp::DoFinalReboot() { EndSessionForFinalAction(FinalAction::Reboot); }

void CApp::DoFinalLogout() { EndSessionForFinalAction(FinalAction::LogOff); }

void CApp::DoFinalCloseIE() {}
