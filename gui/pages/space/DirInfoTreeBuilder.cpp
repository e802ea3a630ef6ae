/*
 * Scans a folder recursively on a worker thread and fills a CDirInfoTree with what it finds. Start
 * stores path and tree under the lock, creates the events and the thread, and waits until Work has
 * taken its copies. Scan then adds nodes and sizes, polling the stop event as it enters folders,
 * while signals carry the progress out. EndWorker must join the thread before the handles close or
 * Forget runs.
 */
#include "gui/pages/space/DirInfoTreeBuilder.h"

#include <cmath>

#include "win/fs.h"
#include "win/sync.h"

CDirInfoTreeBuilder::CDirInfoTreeBuilder(QObject* parent) : QObject(parent) {}

CDirInfoTreeBuilder::~CDirInfoTreeBuilder() { Stop(); }

// Sets the stop event and joins the worker; the handles are closed.
void CDirInfoTreeBuilder::EndWorker() {
  SetEvent(m_stopEvent.Get());
  WaitForSingleObject(m_worker.Get(), INFINITE);
  m_worker.Reset();
  m_stopEvent.Reset();
}

void CDirInfoTreeBuilder::Forget() {
  CScopedLock lock(this);
  m_tree = nullptr;
  m_path.clear();
}

int CDirInfoTreeBuilder::Start(CDirInfoTree* tree, const QString& path) {
  if (m_worker) {
    EndWorker();
    Forget();
  }
  const std::u16string wide(reinterpret_cast<const char16_t*>(path.utf16()), path.size());
  {
    CScopedLock lock(this);
    m_tree = tree;
    m_path = wide;
    m_progress = 0;
  }
  // No worker exists at this point, so the nodes of an earlier scan can be deleted without the
  // lock.
  tree->Reset(wide);

  m_startedEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!m_startedEvent) {
    // Unlike a later failure this step used to keep the tree and path set;
    // a failed Start leaves the builder idle either way.
    const DWORD error = GetLastError();
    Forget();
    return static_cast<int>(error);
  }
  // Manual reset, because repeated StopRequested polls must see the same stop; an auto-reset event
  // would be cleared by the first.
  m_stopEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!m_stopEvent) {
    const DWORD error = GetLastError();
    m_startedEvent.Reset();
    Forget();
    return static_cast<int>(error);
  }
  m_worker.Reset(CreateThread(nullptr, 0, &CDirInfoTreeBuilder::WorkerMain, this, 0, nullptr));
  if (!m_worker) {
    const DWORD error = GetLastError();
    m_startedEvent.Reset();
    m_stopEvent.Reset();
    Forget();
    return static_cast<int>(error);
  }

  const HANDLE waited[2] = {m_startedEvent.Get(), m_worker.Get()};
  // The lower index wins when both handles are signalled, so a scan that finishes at once still
  // counts as started.
  if (WaitForMultipleObjects(2, waited, FALSE, INFINITE) == WAIT_OBJECT_0) {
    m_startedEvent.Reset();
    return 0;
  }
  DWORD exitCode = 0;
  GetExitCodeThread(m_worker.Get(), &exitCode);
  m_startedEvent.Reset();
  m_worker.Reset();
  m_stopEvent.Reset();
  Forget();
  return static_cast<int>(exitCode);
}

void CDirInfoTreeBuilder::Stop() {
  if (m_worker) {
    EndWorker();
    Forget();
    emit Stopped();
  }
  m_startedEvent.Reset();
}

bool CDirInfoTreeBuilder::StopRequested() const {
  return m_stopEvent && WaitForSingleObject(m_stopEvent.Get(), 0) == WAIT_OBJECT_0;
}

DWORD WINAPI CDirInfoTreeBuilder::WorkerMain(LPVOID self) { return static_cast<CDirInfoTreeBuilder*>(self)->Work(); }

DWORD CDirInfoTreeBuilder::Work() {
  emit Started();
  std::u16string path;
  CDirInfoTree* tree = nullptr;
  {
    CScopedLock lock(this);
    path = m_path;
    tree = m_tree;
  }
  // From here Start may return and close this event, so path and tree are copied before it and the
  // event is not touched afterwards.
  SetEvent(m_startedEvent.Get());
  emit Progress(0);
  Scan(path, tree, tree->Root());
  emit Progress(100);
  if (!StopRequested()) emit Completed();
  return 0;
}

void CDirInfoTreeBuilder::Scan(const std::u16string& dir, CDirInfoTree* tree, CDirInfo* node) {
  // Asked once per folder: after a stop the open listings still run to their end but go no deeper.
  if (StopRequested()) return;

  int before = 0, after = 0;
  {
    CScopedLock lock(this);
    before = static_cast<int>(m_progress);
    // Each folder takes one percent of what is left: 0 becomes 1, then 1.99, then 2.97. The second
    // step still truncates to 1, so no signal goes out for it.
    m_progress = 100 - (100 - m_progress) * 0.99;
    after = static_cast<int>(m_progress);
  }
  if (after != before) emit Progress(after);

  WIN32_FIND_DATAW data{};
  const std::u16string pattern = JoinPath(dir, u"*.*");
  win::UniqueFindHandle find(FindFirstFileW(pattern.c_str(), &data));
  if (!find) return;
  do {
    const std::u16string name(data.cFileName);
    if (name == u"." || name == u"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CDirInfo* child = tree->AddChild(name, node, 0);
      // A junction, folder link or mount point is shown but not entered:
      // a link to an ancestor would loop and a mounted volume would be
      // counted twice.
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) Scan(JoinPath(dir, name), tree, child);
    } else {
      const double size = FindDataSize(data.nFileSizeHigh, data.nFileSizeLow);
      tree->AddSize(node, size);
      tree->AddFile(node, {name, size});
    }
  } while (FindNextFileW(find.Get(), &data));
}
