// The writer lock of one database file: a named mutex shared by every
// process of the session, so that one statement or one transaction at a
// time writes the file. Recursive per thread.
#pragma once

#include <string>

#include "win/types.h"

namespace kvdb {

class CWriterLock {
 public:
  // Creates or opens the mutex of the path (not owned). A creation that
  // fails leaves the lock without a handle, and every Acquire then fails.
  explicit CWriterLock(const std::u16string& database_path);
  ~CWriterLock();
  CWriterLock(const CWriterLock&) = delete;
  CWriterLock& operator=(const CWriterLock&) = delete;

  // "B048BB1E-6BC7-4fef-B2C0-288E2B8F7DA7:" + the path with every '\'
  // turned into ':'. The path is taken exactly as written.
  static std::u16string NameFor(const std::u16string& database_path);

  // Waits up to the time-out. A mutex left abandoned by a writer that ended
  // is taken over: SQLite has already rolled back that writer's work.
  // Throws CDbError 1460 "Write lock timeout expired" otherwise.
  void Acquire(DWORD timeout_ms);
  void Release();

 private:
  HANDLE m_mutex;
};

}  // namespace kvdb
