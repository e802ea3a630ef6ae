// What the processes of a prefix that mount one image volume share, so that
// each sees the volume as it is on disk whoever changed it last.
//
// Two small files per volume in the prefix's run folder, both root's: the
// lock file ("volume-<hex>.lock") holds the locks and the page file
// ("….page") the shared page. Every root process that has the volume
// mounted (each can write it) has both; one of the machine's other
// administrators, which reads the image read-only, is handed the page file
// read-only by the broker and watches the generation without taking part
// in the locks, so it can neither keep a writer out nor change the files.
// Together they carry four things:
//   - presence: a shared flock while mounted, exclusive while a handle
//     holds the volume locked (FSCTL_LOCK_VOLUME); and a read lock on
//     byte 2, which tells a writer whether anyone else is looking;
//   - the request lock: every request that reads the file system holds it
//     shared, a request that changes the image (a move) holds it exclusive,
//     so no process answers from a layout that is being rewritten. These
//     are open-file-description byte locks (byte 1 is a turnstile that a
//     waiting writer closes, so a stream of readers cannot starve it); the
//     kernel drops them when a process dies, however it dies;
//   - the write generation, a counter in the page file mapped into
//     every process: a writer advances it before it changes anything, and
//     a process that finds it different from the one it last saw drops
//     what it cached about the volume before answering;
//   - the same page's writer word and reader slots, which make a read
//     request cost no system call while nobody writes. Each process claims
//     a slot (a byte lock names its owner, so a dead owner's slot is seen
//     as free) and marks it for the length of a request; a writer holds the
//     exclusive request lock, then sets the writer word and waits until no
//     live slot is marked. A reader marks its slot before it looks at the
//     writer word and a writer sets the word before it looks at the slots,
//     so one of the two always sees the other: a reader that sees the word
//     takes the request lock the slow way, which waits for a live writer
//     and, once it holds it, shows that a word still set is a dead
//     writer's, which it clears.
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

  // Holds the request lock for one request. One request at a time per
  // object: the caller serialises the requests of its process.
  class CRequest {
   public:
    CRequest(CImageCoherence& owner, bool exclusive);
    ~CRequest();
    CRequest(const CRequest&) = delete;
    CRequest& operator=(const CRequest&) = delete;

   private:
    enum class EHeld { kNothing, kSlot, kShared, kExclusive };
    CImageCoherence& owner_;
    EHeld held_ = EHeld::kNothing;
  };

 private:
  void ClaimSlot();
  void TakeShared();
  void TakeExclusiveRequest();
  void ReleaseRequest();
  void WaitForReaders() const;
  bool SlotOwned(std::size_t slot) const;

  int fd_ = -1;                    // the lock file: a writer's only
  bool watching_ = false;          // handed the page read-only: sees the generation, holds nothing
  std::uint64_t* page_ = nullptr;  // generation, writer word and slots, shared with every process
  std::uint64_t* slot_ = nullptr;  // this object's reader slot in the page, if it has one
  std::uint64_t writer_id_ = 0;    // what its exclusive requests put in the writer word: the process's id
};

}  // namespace win::io
