// MyUpdateOptions: the options of one run of the update program, read
// from its command line, then made ready (settings, scheduled-run rules,
// installed version) before the window exists; MyArgsProcessingThread
// runs the update on a thread of its own.
//
// The switch words are fixed and compared without regard to case; a
// translation never renames them, so a command line means the same on
// every machine.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include "autoupdate/common/AutoUpdIni.h"
#include "autoupdate/gui/UpdateWorker.h"
#include "common/translation/Translatable.h"

class MyUpdateOptions : public CTranslatable {
 public:
  static constexpr int kMaxProcessIds = CUpdateRun::kMaxProcessIds;

  MyUpdateOptions();

  // The arguments, the program's path first. False after the usage box
  // (unless a silent switch came first) when they are refused.
  bool ParseArguments(QStringList arguments);
  // Settings, scheduled-run rules, protocol and installed version; false
  // (after a warning unless silent) when the run cannot go on.
  bool Prepare();
  bool Run();

  CUpdateWorker& Worker() { return m_worker; }
  const QString& SettingsLocation() const { return m_settingsLocation; }
  const QString& VersionFileVariant() const { return m_versionFileVariant; }
  bool SilentInstall() const { return m_silentInstall; }
  bool SilentNotify() const { return m_silentNotify; }
  bool ScheduledRun() const { return m_scheduledRun; }
  bool GreySkin() const { return m_greySkin; }
  const QList<qint32>& ProcessIds() const { return m_processIds; }
  const CAutoUpdIni& Settings() const { return m_settings; }
  qint32 InstalledVersion() const { return m_installedVersion; }

 private:
  void AddProcessId(qint32 id);

  CUpdateWorker m_worker;
  QString m_settingsLocation;
  QString m_versionFileVariant;
  qint32 m_installedVersion = 0;
  bool m_silentInstall = false;
  bool m_silentNotify = false;
  bool m_scheduledRun = false;
  bool m_greySkin = true;
  QList<qint32> m_processIds;
  CAutoUpdIni m_settings;
};

// The usage box (information, no parent).
void ShowUsage();

class MyArgsProcessingThread : public QThread {
  Q_OBJECT

 public:
  using QThread::QThread;
  void SetOptions(MyUpdateOptions* options) { m_options = options; }

 protected:
  void run() override;

 private:
  MyUpdateOptions* m_options = nullptr;
};
