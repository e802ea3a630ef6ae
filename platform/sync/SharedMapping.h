// The file behind a named object: <prefix>/run/sync/<encoded name>, mapped
// into every process that has the object open, holding the object's state
// and a process-shared robust lock over it. Other prefix-wide tables (the
// file sharing table) use the same kind of file for a region of their own.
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

#include "platform/sync/SyncInternal.h"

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
  // Opens or creates the region `file_name` of `directory`: `payload_size`
  // bytes, zero when made, tagged with `kind` so that a file made for
  // something else (or by another layout) is refused with
  // ERROR_INVALID_HANDLE.
  static std::unique_ptr<CSharedMapping> OpenRegion(const std::string& directory, const std::string& file_name,
                                                    std::uint32_t kind, std::uint32_t payload_size, DWORD& error);

  ~CSharedMapping();
  CSharedMapping(const CSharedMapping&) = delete;
  CSharedMapping& operator=(const CSharedMapping&) = delete;

  SyncState* State();
  void* Payload();
  // Takes the shared lock. True when the last holder died holding it: the
  // payload may be half updated, and its owner should check it.
  bool Lock();
  void Unlock();
  const std::string& Path() const { return path_; }

 private:
  struct Block;
  static std::unique_ptr<CSharedMapping> OpenFile(const std::string& directory, const std::string& path,
                                                  std::uint32_t kind, std::uint32_t payload_size, const void* initial,
                                                  bool create, bool& existed, DWORD& error);
  CSharedMapping(std::string directory, std::string path, int fd, Block* block, std::size_t mapped)
      : directory_(std::move(directory)), path_(std::move(path)), fd_(fd), block_(block), mapped_(mapped) {}

  std::string directory_;
  std::string path_;
  int fd_;
  Block* block_;
  std::size_t mapped_;
};

}  // namespace win::sync
