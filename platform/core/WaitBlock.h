// One thread's wait, as the objects it waits on list it (see win/handles.h).
//
// A waiting thread sleeps on a futex word: its own, or, when the wait
// includes a named object, that object's word in the memory it shares with
// other processes, so that a signal from any process reaches it. Whoever
// signals an object bumps and wakes the word of each thread listed on it.
// Internal to the platform.
#pragma once

#include <cstdint>

#include "win/handles.h"

namespace win {

struct CWaitBlock {
  std::uint32_t own = 0;
  std::uint32_t* word = &own;  // what the thread sleeps on now
  bool shared = false;         // `word` lies in memory shared with other processes
};

// Lists `block` on `object` and takes it off again. Called with the
// dispatcher lock held.
void AddWaiter(KObject& object, CWaitBlock* block);
void RemoveWaiter(KObject& object, CWaitBlock* block);

}  // namespace win
