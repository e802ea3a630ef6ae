// What the processes of a prefix that mount one image volume share, so that
// each sees the volume as it is on disk whoever changed it last.
//
// One small file per volume in the prefix's run folder, open in every
// process that has the volume mounted, carries three things:
//   - presence: a shared flock while mounted, exclusive while a handle
//     holds the volume locked (FSCTL_LOCK_VOLUME); and a read lock on
//     byte 2, which tells a writer whether anyone else is looking;
//   - the request lock: every request that reads the file system holds it
//     shared, a request that changes the image (a move) holds it exclusive,
//     so no process answers from a layout that is being rewritten. These
//     are open-file-description byte locks (byte 1 is a turnstile that a
//     waiting writer closes, so a stream of readers cannot starve it); the
//     kernel drops them when a process dies, however it dies;
//   - the write generation, a counter in the file's first page mapped into
//     every process: a writer advances it before it changes anything, and
//     a process that finds it different from the one it last saw drops
//     what it cached about the volume before answering.
// Without a run folder there is no one to share with: every call succeeds
// and the generation never moves.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "win/types.h"

namespace win::io {

class CImageCoherence {
 public:
  CImageCoherence() = default;
  ~CImageCoherence();
  CImageCoherence(const CImageCoherence&) = delete;
  CImageCoherence& operator=(const CImageCoherence&) = delete;

  // Opens the volume's file and takes presence; false when another process
  // holds the volume locked.
  bool Arrive(const GUID& volume);
  // Presence exclusive (no other process has the volume mounted), and back.
  bool TakeExclusive();
  void ReturnShared();

  // Whether another process has the volume mounted now.
  bool OthersPresent() const;

  std::uint64_t Generation() const;
  // Marks the image as changing: every other process refreshes on its next
  // request. Returns the new generation, which the caller has seen.
  std::uint64_t Advance();

  // Holds the request lock for one request.
  class CRequest {
   public:
    CRequest(CImageCoherence& owner, bool exclusive);
    ~CRequest();
    CRequest(const CRequest&) = delete;
    CRequest& operator=(const CRequest&) = delete;

   private:
    int fd_;
  };

 private:
  int fd_ = -1;
  std::uint64_t* page_ = nullptr;  // the generation, shared with every process
};

}  // namespace win::io
