// The cross-process writer lock of a database file, over the platform's
// named mutex.
#include "db/src/WriterLock.h"

#include "kvdb/DbError.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/sync.h"

namespace kvdb {

namespace {
constexpr char16_t kLockNamePrefix[] = u"B048BB1E-6BC7-4fef-B2C0-288E2B8F7DA7:";
}  // namespace

std::u16string CWriterLock::NameFor(const std::u16string& database_path) {
  std::u16string name = kLockNamePrefix;
  for (char16_t c : database_path) name += (c == u'\\') ? u':' : c;
  return name;
}

CWriterLock::CWriterLock(const std::u16string& database_path)
    : m_mutex(CreateMutexW(nullptr, FALSE, NameFor(database_path).c_str())) {}

CWriterLock::~CWriterLock() {
  if (m_mutex) CloseHandle(m_mutex);
}

void CWriterLock::Acquire(DWORD timeout_ms) {
  const DWORD result = m_mutex ? WaitForSingleObject(m_mutex, timeout_ms) : WAIT_FAILED;
  // A writer that died holding the lock must not stall every other writer;
  // its half-done transaction is rolled back from SQLite's journal by the
  // next connection that touches the file.
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) return;
  throw CDbError(ERROR_TIMEOUT, u"Write lock timeout expired");
}

void CWriterLock::Release() {
  if (m_mutex) ReleaseMutex(m_mutex);
}

}  // namespace kvdb
