// The boot-time pass's zone passes: every file of one kind is laid out,
// each in one piece, from the start of its zone in the order the files
// already lie on disk; whatever foreign data is in the way is moved out of
// the zone first, and once the files are placed the rest of the zone is
// cleared so that the kind can grow into it. Also the free-space searches
// and the cluster mover they use.
#pragma once

#include <cstdint>

#include "engine/bootpass/OfflineTypes.h"
#include "engine/bootpass/PassBitmap.h"

// A free run found by a search; the taker frees it on the pass heap.
struct FreeRun {
  std::int64_t Lcn;
  std::int64_t Clusters;
};

void RunZonePass(OfflinePass* pass, std::uint32_t type, OfflineZone* zone, OfflineProgressFn text);

// Progress of a placement: clusters done of the total, and the percent.
struct PlaceProgress {
  std::int64_t Done;
  std::int64_t Total;
  DWORD Percent;
  OfflineProgressFn Text;
};

int PlaceFile(OfflinePass* pass, OfflineFile* file, OfflineZone* zone, std::int64_t position, std::int64_t* last_lcn,
              PlaceProgress* progress);
int PlaceMftStart(OfflinePass* pass, OfflineFile* file, OfflineZone* zone, std::int64_t position,
                  std::int64_t* last_vcn, std::int64_t* last_lcn, PlaceProgress* progress);
std::int64_t MoveExtentOut(OfflinePass* pass, std::int64_t keep_from, std::int64_t keep_to, OfflineExtent* extent,
                           bool may_join);
std::int64_t FindFreeRuns(HANDLE heap, OfflineVolume* volume, std::int64_t keep_from, std::int64_t keep_to,
                          std::int64_t wanted, PassList* runs, OfflineCancelFn cancel, void* user);
std::int64_t FindLongestFreeRun(HANDLE heap, OfflineVolume* volume, std::int64_t keep_from, std::int64_t keep_to,
                                PassList* runs);
// 1 on success, 0 with the last error set. With `progress`, the moved
// clusters count into it and the text callback hears "Moving in".
int MoveFileClusters(OfflineVolume* volume, OfflineFile* file, std::int64_t vcn, std::int64_t clusters,
                     std::int64_t target_lcn, OfflineCancelFn cancel, void* user, PlaceProgress* progress,
                     void* text_user);

// A stand-in for refusals of the file system below, for tests: called
// before every cluster move; a nonzero answer refuses the move with that
// error (as the support driver refuses a move whose new runs no longer fit
// the file's record).
using MoveRefusalHook = DWORD (*)(const OfflineFile* file, std::int64_t vcn, std::int64_t clusters,
                                  std::int64_t target_lcn);
void SetMoveRefusalHook(MoveRefusalHook hook);
