// MyAutoUpdGui and CMyDownloadDialog (see AutoUpdGui.h).
#include "autoupdate/gui/AutoUpdGui.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>
#include <vector>

#include "autoupdate/gui/MessageBoxes.h"
#include "autoupdate/gui/ProgressBarExWidgetBase.h"
#include "autoupdate/gui/UpdateOptions.h"
#include "autoupdate/gui/UpdateWorker.h"
#include "gui/foundation/AccLabel.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/security.h"
#include "win/uniquehandle.h"

namespace {

// Shows an update run to the user and sends the user's decisions back to the worker. ConnectWorker
// joins both sides with queued connections, so the window's slots run in its own event loop
// whichever thread emits. DownloadQuestion puts up the offer, and each path through it emits one
// DownloadAnswer; Failure and NothingNew end the event loop. ConnectWorker has to come before the
// run starts: signals sent earlier would not reach the window, and the scheduled flag would still
// be false.
constexpr char kContext[] = "Nq2AutoUpdGui";
// The well-known SID of the LocalSystem account, which DownloadQuestion compares with the running
// account's.
constexpr char16_t kLocalSystemSid[] = u"S-1-5-18";

QString ToQString(const std::u16string& text) { return QString::fromUtf16(text.data(), text.size()); }

// In the middle of the screen's free area, at the size it will be shown.
void CentreOnScreen(QWidget* window) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  // The style sheet can change fonts and margins, so it is applied before the size is taken.
  window->ensurePolished();
  // Without an explicit size the geometry is still a default one, so the layout's size is taken
  // first. MyAutoUpdGui has called resize and keeps its 420 by 260.
  if (!window->testAttribute(Qt::WA_Resized)) window->adjustSize();
  QRect frame = window->geometry();
  // With a free area of 1920 by 1040 at 0,0 the centre is 959,519, and a 420 by 260 window gets
  // its top left corner at 750,390.
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}

}  // namespace

DWORD GetTokenUserSidString(QString* sid) {
  HANDLE raw = nullptr;
  // A thread that impersonates nobody has no token and fails with ERROR_NO_TOKEN, the one error
  // that leads on to the process's token. TRUE has the access checked against the process's
  // account, not the impersonated one.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_READ, TRUE, &raw)) {
    if (GetLastError() != ERROR_NO_TOKEN) return GetLastError();
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &raw)) return GetLastError();
  }
  win::UniqueHandle token(raw);
  DWORD size = 0;
  // This call has no buffer and is expected to fail; it only reports the size needed, which varies
  // with the length of the SID.
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return GetLastError();
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) return GetLastError();
  LPWSTR text = nullptr;
  // The SID pointer leads into the buffer itself, so the buffer must outlive this conversion.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return GetLastError();
  *sid = QString::fromUtf16(text);
  // The conversion allocated the string for the caller, and LocalFree is its matching release; the
  // QString already holds a copy.
  LocalFree(text);
  return ERROR_SUCCESS;
}

CMyDownloadDialog::CMyDownloadDialog(QWidget* parent) : QDialog(parent), CTranslatable(kContext) {
  auto* caption = new CAccLabel(ToQString(Translate("The following update is available:")), this);
  m_description = new CAccLabel(this);
  auto* install = new QPushButton(ToQString(Translate("&Install")), this);
  auto* cancel = new QPushButton(ToQString(Translate("&Cancel")), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(install);
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(caption);
  layout->addWidget(m_description);
  layout->addLayout(buttons);
  // Ties the dialog to its layout's size, so it grows with the text that SetText puts in after
  // construction and cannot be resized by hand.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  setWindowFlags((windowFlags() | Qt::WindowSystemMenuHint) & ~Qt::WindowContextHelpButtonHint);
  setWindowTitle(AutoUpdCaption());
  connect(install, &QPushButton::clicked, this, &CMyDownloadDialog::OnInstall);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CMyDownloadDialog::SetText(const QString& text) { m_description->setText(text); }

void CMyDownloadDialog::OnInstall() {
  // Set before accept() ends exec(), since DownloadQuestion reads it right afterwards. Cancel,
  // Escape and the close button leave it false.
  m_answer = true;
  accept();
}

MyAutoUpdGui::MyAutoUpdGui(bool grey_skin) : QWidget(nullptr), CTranslatable(kContext), m_greySkin(grey_skin) {
  SetSkin();
  m_softwareName = new CAccLabel(this);
  m_softwareName->setAlignment(Qt::AlignHCenter);
  const QString folder = SkinFolder();
  m_progress = new CProgressBarExWidgetBase(QPixmap(folder + "progress-bar-ex-frame.png"),
                                            QPixmap(folder + "progress-bar-ex-0.png"),
                                            QPixmap(folder + "progress-bar-ex-100.png"), this);
  m_progress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  // The bar and its button stay hidden until Progress brings a percent above 0.
  m_progress->hide();
  m_cancel = new QPushButton(ToQString(Translate("&Cancel")), this);
  m_cancel->hide();
  m_caption = new CAccLabel(ToQString(Translate("Details:")), this);
  m_status = new QTextEdit(this);
  m_status->setReadOnly(true);

  auto* bar = new QHBoxLayout;
  bar->addWidget(m_progress);
  bar->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_softwareName);
  layout->addSpacing(5);
  layout->addLayout(bar);
  layout->addSpacing(5);
  layout->addWidget(m_caption);
  layout->addWidget(m_status);
  setWindowTitle(AutoUpdCaption());
  resize(420, 260);
}

QString MyAutoUpdGui::SkinFolder() const {
  return m_greySkin ? QStringLiteral(":/images/skin_gray/") : QStringLiteral(":/images/skin_blue/");
}

QColor MyAutoUpdGui::Background() const { return m_greySkin ? QColor(234, 235, 239) : QColor(219, 239, 250); }

void MyAutoUpdGui::SetSkin() {
  const QString name = m_greySkin ? QStringLiteral("skin-gray") : QStringLiteral("skin-blue");
  QFile sheet(":/qss/" + name + ".qss");
  // The sheet goes to the application, so the offer dialog gets it too; if it cannot be opened,
  // the current style stays.
  if (sheet.open(QIODevice::ReadOnly)) qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

void MyAutoUpdGui::ConnectWorker(MyUpdateOptions& options) {
  // Copied once, so the arguments must have been parsed before this call.
  m_scheduledRun = options.ScheduledRun();
  CUpdateWorker* worker = &options.Worker();
  const auto queued = Qt::QueuedConnection;
  connect(worker, &CUpdateWorker::Failure, this, &MyAutoUpdGui::Failure, queued);
  connect(worker, &CUpdateWorker::Status, this, &MyAutoUpdGui::Status, queued);
  connect(worker, &CUpdateWorker::Progress, this, &MyAutoUpdGui::Progress, queued);
  connect(worker, &CUpdateWorker::ShowUpdateDlg, this, &MyAutoUpdGui::ShowUpdateDlg, queued);
  connect(worker, &CUpdateWorker::SetSoftwareName, this, &MyAutoUpdGui::SetSoftwareName, queued);
  connect(worker, &CUpdateWorker::CloseUpdateDlg, this, &MyAutoUpdGui::CloseUpdateDlg, queued);
  connect(worker, &CUpdateWorker::NothingNew, this, &MyAutoUpdGui::NothingNew, queued);
  connect(worker, &CUpdateWorker::DownloadQuestion, this, &MyAutoUpdGui::DownloadQuestion, queued);
  connect(m_cancel, &QPushButton::clicked, worker, &CUpdateWorker::Canceled, queued);
  connect(this, &MyAutoUpdGui::DownloadAnswer, worker, &CUpdateWorker::DownloadAnswer, queued);
}

void MyAutoUpdGui::Failure(const QString& text) {
  // The box blocks until it is closed, so the program ends only after the user has read it. A
  // scheduled run skips it, as it might wait for a click for ever.
  if (!m_scheduledRun) ShowProgramBox(EBoxKind::kWarning, this, AutoUpdCaption(), text);
  // A failed run ends the program with a code its starter can see.
  QCoreApplication::exit(kFailedRunExitCode);
}

void MyAutoUpdGui::NothingNew(const QString& text) {
  if (!m_scheduledRun) ShowProgramBox(EBoxKind::kInformation, this, AutoUpdCaption(), text);
  QCoreApplication::quit();
}

void MyAutoUpdGui::Status(const QString& text) { m_status->setPlainText(text); }

void MyAutoUpdGui::Progress(int percent) {
  // 0 or less hides the bar and the button again, so a download's display can be withdrawn with
  // the same signal.
  m_progress->setVisible(percent > 0);
  m_cancel->setVisible(percent > 0);
  m_progress->setValue(percent);
}

void MyAutoUpdGui::ShowUpdateDlg() {
  // Moving a window sets WA_Moved, and CentreOnScreen moves it too. So it is centred only before
  // its first showing, and a place the user dragged it to survives hiding and showing again.
  if (!isVisible() && !testAttribute(Qt::WA_Moved)) CentreOnScreen(this);
  show();
}

void MyAutoUpdGui::SetSoftwareName(const QString& name) {
  m_softwareName->setText(ToQString(Translate("Updating <b>%1</b>")).arg(name));
}

void MyAutoUpdGui::CloseUpdateDlg() { hide(); }

void MyAutoUpdGui::DownloadQuestion(const QString& text) {
  CMyDownloadDialog dialog(this);
  // A scheduled run in the system's account, or a run nobody sees (no
  // display), has nobody to ask: "not now", and it ends.
  QString sid;
  // The account is looked up only for a scheduled run on a visible desktop. If the lookup fails,
  // the run counts as an ordinary user's and the question is asked.
  if (!ProgramSeen() || (m_scheduledRun && GetTokenUserSidString(&sid) == ERROR_SUCCESS &&
                         sid.compare(QString::fromUtf16(kLocalSystemSid), Qt::CaseInsensitive) == 0)) {
    // This only tells the event loop to end and does not leave the function, so the refusal below
    // is still emitted.
    QCoreApplication::quit();
    emit DownloadAnswer(false);
    return;
  }
  dialog.SetText(text);
  // Qt centres a dialog on its parent, which is where this window would be
  // when it is not shown yet.
  if (!isVisible()) CentreOnScreen(&dialog);
  // exec() runs an event loop of its own, so the worker's queued signals are still handled while
  // the offer is open.
  if (dialog.exec() == QDialog::Accepted)
    emit DownloadAnswer(dialog.Answer());
  else
    emit DownloadAnswer(false);
}

void MyAutoUpdGui::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  painter.fillRect(rect(), Background());
}
