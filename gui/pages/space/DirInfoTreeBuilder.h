// CDirInfoTreeBuilder: fills a CDirInfoTree on a worker thread of its own,
// one node per folder, and reports through queued signals. Start and Stop
// run on the GUI thread; the tree is read only after Completed arrived.
#pragma once

#include <QObject>
#include <QString>
#include <string>

#include "common/policy/Lockable.h"
#include "gui/pages/space/DirInfo.h"
#include "win/uniquehandle.h"

class CDirInfoTreeBuilder : public QObject, public CLockable {
  Q_OBJECT

 public:
  explicit CDirInfoTreeBuilder(QObject* parent = nullptr);
  ~CDirInfoTreeBuilder() override;

  // 0 once the worker runs, else a Win32 error code. A scan still running
  // is ended first, silently.
  int Start(CDirInfoTree* tree, const QString& path);
  // Ends a running worker and waits for it; Stopped when a worker had been
  // started since the last Start or Stop.
  void Stop();
  // Whether the running scan has been asked to end (by Stop or a Start).
  bool StopRequested() const;

 signals:
  void Started();
  void Completed();
  void Progress(int percent);
  void Stopped();

 private:
  static DWORD WINAPI WorkerMain(LPVOID self);
  DWORD Work();
  void Scan(const std::u16string& dir, CDirInfoTree* tree, CDirInfo* node);
  void EndWorker();
  void Forget();

  win::UniqueHandle m_worker;
  win::UniqueHandle m_startedEvent;
  win::UniqueHandle m_stopEvent;
  CDirInfoTree* m_tree = nullptr;
  std::u16string m_path;
  double m_progress = 0;
};
