// The file shredder (see FileShredder.h).
#include "state/privacy/FileShredder.h"

#include "common/toolframe/StateToolNotifications.h"
#include "state/privacy/SecureErase.h"
#include "win/fs.h"
#include "win/uniquehandle.h"

// Takes a "|"-separated list of paths, shreds the files one after the other on a worker and tells
// the subscribers how far it is. Fix checks and splits the text and starts the worker, Run loops
// over the paths, and ShredFile handles one of them. A file that fails is recorded with its error
// and does not end the run.
std::vector<std::u16string> SplitShredList(const std::u16string& text) {
  std::vector<std::u16string> paths;
  std::size_t start = 0;
  // "a||b" gives "a" and "b". A text ending in "|" makes one last round with `start` equal to the
  // size, which adds nothing.
  while (start <= text.size()) {
    std::size_t end = text.find(u'|', start);
    if (end == std::u16string::npos) end = text.size();
    if (end > start) paths.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

namespace {

// The busy status while shredding.
constexpr LONG kBusyShredding = 2;

}  // namespace

CNq2FileShredder::CNq2FileShredder() : CToolObject(CToolWorker::Options{true, true}) {}

HRESULT CNq2FileShredder::Fix(BSTR serialized_advice, LONG op_priority) {
  if (!serialized_advice) return E_INVALIDARG;
  std::vector<std::u16string> paths =
      SplitShredList(std::u16string(serialized_advice, SysStringLen(serialized_advice)));
  if (paths.empty()) return E_INVALIDARG;
  // The paths move into the closure, so the work does not depend on the caller's BSTR.
  return m_worker.Start(op_priority, kBusyShredding, [this, paths = std::move(paths)] { Run(paths); });
}

ShredResult CNq2FileShredder::ShredFile(const std::u16string& path) {
  ShredResult entry;
  entry.path = path;
  entry.size = -1;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    // HRESULT_FROM_WIN32(0) would be S_OK, so a failure without an error code becomes E_FAIL.
    entry.result = error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    return entry;
  }
  // Widened before the shift: a high part of 1 and a low part of 0 give 4294967296 bytes.
  entry.size = static_cast<LONGLONG>((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  entry.time = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  win::UniqueHandle file(OpenForSecureDelete(path));
  if (!file) {
    entry.result = E_FAIL;
    return entry;
  }
  // A link (opened as itself) cannot be overwritten: the overwrite fails
  // and the link stays, as any file that cannot be overwritten does.
  entry.result = OverwriteFileContents(path, file.Get());
  // Marked only after a successful overwrite; the file goes once the handle closes on return.
  if (SUCCEEDED(entry.result)) entry.result = MarkForDeletion(file.Get());
  return entry;
}

void CNq2FileShredder::Run(const std::vector<std::u16string>& paths) {
  m_subscribers.BroadcastNotification(kStatePhase, kShredStarted);
  m_subscribers.BroadcastTextNotification(kShredProgress, 0, Translate("Started"));
  std::list<ShredResult> entries;
  const std::size_t total = paths.size();
  // A stop is noticed only between files, so a file once begun is finished. Counting from 1 makes
  // three files report 33, 66 and 100 percent.
  for (std::size_t k = 1; k <= total && !m_worker.StopRequested(); ++k) {
    entries.push_back(ShredFile(paths[k - 1]));
    const LONG percent = static_cast<LONG>(static_cast<double>(k) / static_cast<double>(total) * 100.0);
    m_subscribers.BroadcastTextNotification(kShredProgress, percent,
                                            FormatMessageArgs(Translate("file %1 processed"), paths[k - 1]));
  }
  // Recorded for a stopped run as well.
  WriteLastRun(kLastRunRoot, kLastRunValue);
  if (!m_worker.StopRequested()) {
    // Stored before the done phase is sent, so a subscriber reacting to it finds the results. A
    // stopped run stores none.
    StoreResults(WriteShredResults(entries));
    m_subscribers.BroadcastTextNotification(kShredProgress, 100, Translate("Done "));
    m_subscribers.BroadcastNotification(kStatePhase, kShredDone);
  } else {
    m_subscribers.BroadcastNotification(kStatePhase, kShredStopped);
  }
}
