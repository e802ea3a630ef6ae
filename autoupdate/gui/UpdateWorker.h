// CUpdateWorker: the update program's update run (CUpdateRun) as a Qt
// object. The run executes on the argument thread and reports through
// the signals below, which the window receives queued; the window's
// answers come back through the two slots, which may be called from any
// thread (they only record, for the running thread to find).
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

#include "autoupdate/common/UpdateFrontEnd.h"
#include "autoupdate/common/UpdateRun.h"

class QWidget;

class CUpdateWorker : public QObject {
  Q_OBJECT

 public:
  explicit CUpdateWorker(QObject* parent = nullptr);
  ~CUpdateWorker() override;

  void SetSilentInstall(bool value) { m_run.SetSilentInstall(value); }
  void SetSilentNotify(bool value) { m_run.SetSilentNotify(value); }
  void SetUseHttp(bool value) { m_run.SetUseHttp(value); }
  void SetVersionFileVariant(const std::string& variant) { m_run.SetVersionFileVariant(variant); }
  bool SilentInstall() const { return m_run.SilentInstall(); }
  bool SilentNotify() const { return m_run.SilentNotify(); }
  bool UseHttp() const { return m_run.UseHttp(); }
  const std::string& VersionFileVariant() const { return m_run.VersionFileVariant(); }
  CUpdateRun& UpdateRun() { return m_run; }

  static bool ReadCurrentVersion(const CAutoUpdIni& settings, DWORD* version) {
    return CUpdateRun::ReadCurrentVersion(settings, version);
  }
  // True when the update was started or the user declined it; false on a
  // failure, a cancel and when the latest version is installed.
  bool Run(const CAutoUpdIni& settings, DWORD installed, const DWORD (&process_ids)[CUpdateRun::kMaxProcessIds]);

  enum EMessageKind { kInformation = 0, kWarning = 1 };
  // A box with the program's caption and one OK button, unless a silent
  // flag is set.
  void ShowMessage(QWidget* parent, const QString& text, int kind);

 signals:
  void Failure(QString text);
  void Status(QString text);
  void Progress(int percent);
  void ShowUpdateDlg();
  void CloseUpdateDlg();
  void SetSoftwareName(QString name);
  void NothingNew(QString text);
  void DownloadQuestion(QString text);

 public slots:
  void Canceled();
  void DownloadAnswer(bool install);

 private:
  // The run's front end: the worker's signals and the answers it recorded.
  class CFrontEnd;
  friend class CFrontEnd;

  std::unique_ptr<CFrontEnd> m_frontEnd;
  CUpdateRun m_run;
  HANDLE m_cancelEvent;
  std::atomic<bool> m_cancelPending{false};
  std::atomic<bool> m_answered{false};
  std::atomic<bool> m_answer{false};
};

// The caption of the update program's boxes and windows (translated).
QString AutoUpdCaption();
