// CUpdateWorker (see UpdateWorker.h).
#include "autoupdate/gui/UpdateWorker.h"

#include <QCoreApplication>
#include <QThread>

#include "autoupdate/gui/MessageBoxes.h"
#include "common/translation/Translatable.h"
#include "win/handles.h"
#include "win/sync.h"

namespace {

// Bridges an update run on one thread and a window on another. CUpdateWorker::Run blocks while the
// run calls back into CFrontEnd, which turns each report into a signal of the worker. Answers
// travel the other way through members of the worker: an event for a cancel, and two atomics for
// the install question. The slots only set these, and the run finds them when it asks
// CancelRequested or waits in Offer.
constexpr char kContext[] = "Nq2AutoUpdGui";
constexpr char kUnableText[] =
    "Unable to connect to the update site.  Make sure you have an Internet connection and your firewall/security "
    "software is not preventing AutoUpdGui.exe from communicating with the update server.";
// How often the running thread looks for the user's answer.
constexpr unsigned long kAnswerPollMs = 100;

// Makes a deep copy, so the result can travel in a queued signal after the run's own string is
// gone.
QString ToQString(const std::u16string& text) { return QString::fromUtf16(text.data(), text.size()); }

}  // namespace

QString AutoUpdCaption() { return ToQString(CTranslatable(kContext).Translate("Ostrel Software Auto Update")); }

class CUpdateWorker::CFrontEnd : public IUpdateFrontEnd {
 public:
  explicit CFrontEnd(CUpdateWorker& worker) : m_worker(worker) {}

  void Begin(const std::u16string& software_name) override {
    if (!m_worker.SilentNotify()) emit m_worker.ShowUpdateDlg();
    emit m_worker.SetSoftwareName(ToQString(software_name));
  }
  void Status(const std::u16string& text) override { emit m_worker.Status(ToQString(text)); }
  void Failure(const std::u16string& text) override { emit m_worker.Failure(ToQString(text)); }
  void NothingNew(const std::u16string& text) override { emit m_worker.NothingNew(ToQString(text)); }
  bool Offer(const std::u16string& text) override {
    // Begin held the window back in a silent-notify run, so it first appears here, once there is
    // something to ask.
    if (m_worker.SilentNotify()) emit m_worker.ShowUpdateDlg();
    // Must be cleared before the signal goes out: cleared afterwards, it could wipe out a quick
    // answer and leave the loop waiting.
    m_worker.m_answered = false;
    emit m_worker.DownloadQuestion(ToQString(text));
    while (!m_worker.m_answered) QThread::msleep(kAnswerPollMs);
    return m_worker.m_answer;
  }
  void TransferOpened() override { emit m_worker.Progress(0); }
  void Progress(int percent) override { emit m_worker.Progress(percent); }
  // A zero timeout makes this a poll. The event resets itself, so one cancel is reported as true
  // once.
  bool CancelRequested() override { return WaitForSingleObject(m_worker.m_cancelEvent, 0) == WAIT_OBJECT_0; }
  void TransferDone() override { emit m_worker.CloseUpdateDlg(); }
  void Pump() override { QCoreApplication::processEvents(); }

 private:
  CUpdateWorker& m_worker;
};

// Relies on the declaration order in the class: m_run is handed *m_frontEnd, so the front end must
// be built first.
CUpdateWorker::CUpdateWorker(QObject* parent)
    : QObject(parent),
      m_frontEnd(std::make_unique<CFrontEnd>(*this)),
      m_run(*m_frontEnd, kContext, kUnableText),
      m_cancelEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CUpdateWorker::~CUpdateWorker() {
  if (m_cancelEvent) CloseHandle(m_cancelEvent);
}

bool CUpdateWorker::Run(const CAutoUpdIni& settings, DWORD installed,
                        const DWORD (&process_ids)[CUpdateRun::kMaxProcessIds]) {
  const EUpdateOutcome outcome = m_run.Run(settings, installed, process_ids);
  return outcome == EUpdateOutcome::kStarted || outcome == EUpdateOutcome::kDeclined;
}

void CUpdateWorker::ShowMessage(QWidget* parent, const QString& text, int kind) {
  if (SilentInstall() || SilentNotify()) return;
  if (kind == kWarning)
    ShowProgramBox(EBoxKind::kWarning, parent, AutoUpdCaption(), text);
  else if (kind == kInformation)
    ShowProgramBox(EBoxKind::kInformation, parent, AutoUpdCaption(), text);
}

void CUpdateWorker::Canceled() {
  // The exchange lets one caller through even when two threads cancel together; the flag is not
  // cleared again.
  if (m_cancelPending.exchange(true)) return;
  SetEvent(m_cancelEvent);
  emit Failure(ToQString(m_run.Translate("Update canceled.")));
}

void CUpdateWorker::DownloadAnswer(bool install) {
  m_answer = install;  // the answer first,
  m_answered = true;   // then the flag the running thread reads first
}
