// The boot-time pass core: gathers a volume's system files (the MFT, the
// other NTFS metadata files, the page file and, on FAT and older NTFS, the
// directories) into zones of their own and moves everything else out of
// those zones. Plain functions over two records, the pass context
// `OfflinePass` and the volume record `OfflineVolume`, with every report
// made through callbacks, so that a boot-time host and the engine's offline
// operation drive the same code.
//
// Everything is allocated on the heap handed to OfflinePassCreate; the
// caller may release that heap as a whole instead of destroying the pass.
//
// The parts: OfflinePass.cpp (create, prepare, verify, run, close),
// FatAccess.cpp (the FAT volume read and rewritten directly), PassFiles.cpp
// (files, extents and the map reports of a move), UnmovableFiles.cpp (the
// list of files that never move), PassDebug.cpp (the move log's sink), PassAnalysis.cpp (the scans and the zones)
// and ZonePasses.cpp (placement and moves); the records they share are in
// OfflineTypes.h, the cluster bitmaps in PassBitmap.h.
#pragma once

#include <cstdint>
#include <string>

#include "engine/bootpass/OfflineTypes.h"
#include "engine/bootpass/PassBitmap.h"
#include "engine/bootpass/PassDebug.h"
#include "win/types.h"

// Results of OfflinePassRun.
inline constexpr DWORD kPassRunDone = 1;
inline constexpr DWORD kPassRunNoFileSystem = 2;
inline constexpr DWORD kPassRunNotLocked = 4;

OfflinePass* OfflinePassCreate(HANDLE heap, const WCHAR* volume_path, WCHAR drive_letter, DWORD flags, void* user,
                               const OfflineCallbacks& callbacks);
// 1, or 0 with the last error set.
int OfflinePrepareVolume(HANDLE heap, OfflineVolume* volume, bool free_to_take);
// 1 when the volume verified (NTFS kinds; the skip flag verifies nothing).
int OfflineVerifyVolume(OfflineVolume* volume, OfflineProgressFn progress, void* user, OfflineCancelFn cancel,
                        void* cancel_user, bool skip);
DWORD OfflinePassRun(OfflinePass* pass);
OfflineVolume* OfflineCloseVolume(HANDLE heap, OfflineVolume* volume);
int CancelOfflineVerify(OfflineVolume* volume);
void OfflinePassDestroy(OfflinePass* pass);
// Appends, as zone records, the gaps before, between and after the zones.
void ListZoneGaps(HANDLE heap, const OfflineVolume* volume, PassList* gaps);

// The maximum move size under the engine's service key, as clusters.
std::int64_t ClustersPerMoveFor(DWORD bytes_per_cluster);
// The NT name a volume path opens through the support driver; empty for a
// drive root (opened by letter).
DWORD OpenVolumeThroughDriver(const WCHAR* path, DWORD check_value, DWORD* options, HANDLE* volume);
