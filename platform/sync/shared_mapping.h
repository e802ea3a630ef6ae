// The file behind a named object: <prefix>/run/sync/<encoded name>, mapped
// into every process that has the object open, holding the object's state
// and a process-shared robust lock over it.
//
// Lifetime follows Windows: the object exists while some process has a
// handle to it. Each process that maps the file holds a shared flock on it;
// whoever closes last (an exclusive flock succeeds) removes the file, and a
// file whose holders all died (no flock left) counts as gone. Creation,
// opening and closing are serialised by an exclusive flock on
// run/sync/.lock.
#pragma once

#include <pthread.h>

#include <memory>
#include <string>

#include "sync_internal.h"

namespace win::sync {

class CSharedMapping {
 public:
  // Opens the object called `name` (namespace prefix already removed), or
  // creates it with `initial` when it does not exist and `initial` is given.
  // Returns null with `error` set on failure.
  static std::unique_ptr<CSharedMapping> Open(const std::u16string& name, const SyncState* initial, bool& existed,
                                              DWORD& error);
  // The file that stands for `name` in the current prefix.
  static std::string PathForName(const std::u16string& name);

  ~CSharedMapping();
  CSharedMapping(const CSharedMapping&) = delete;
  CSharedMapping& operator=(const CSharedMapping&) = delete;

  SyncState* State();
  void Lock();
  void Unlock();
  const std::string& Path() const { return path_; }

 private:
  struct Block;
  CSharedMapping(std::string directory, std::string path, int fd, Block* block)
      : directory_(std::move(directory)), path_(std::move(path)), fd_(fd), block_(block) {}

  std::string directory_;
  std::string path_;
  int fd_;
  Block* block_;
};

}  // namespace win::sync
