// The boot-time pass's analysis: the page-file and hibernation-file
// lookups, the two scans (the first files the streams the passes place and
// frees every movable cluster in the working bitmap; the second collects
// whatever else lies in a zone), the zone arithmetic and the statistics and
// map reports of the analysis.
#pragma once

#include <cstdint>

#include "engine/bootpass/OfflineTypes.h"
#include "engine/bootpass/PassBitmap.h"

// The page file of the volume from the memory-management settings, into
// volume->PageFile (empty when none); on NTFS its record number too.
void ReadPageFileName(OfflineVolume* volume);
// The hibernation file's record number (NTFS, drive C only).
void ReadHiberFileRecord(OfflineVolume* volume);

// The scans: 1 for the first (classify), 2 for the second (zone intruders).
void ScanVolume(OfflinePass* pass, int scan);

// Zone arithmetic, on the volume's working bitmap.
struct MftZoneFacts {
  std::int64_t TotalClusters;
  DWORD BytesPerCluster;
  std::int64_t MftClusters;  // the MFT's size; the zone holds it and 5 clusters more
  std::uint32_t FsKind;
  bool HasZoneSetting;  // NumMftZoneClusters under the engine's service key
  DWORD ZoneSetting;
};
void ComputePagefileZone(const OfflineVolume* volume, std::int64_t pagefile_clusters, OfflineZone* zone);
// May move the page-file zone to follow an MFT zone laid at the volume start.
void ComputeMftZone(const MftZoneFacts& facts, OfflineZone* pagefile, OfflineZone* mft);
void ComputeMetadataZone(const OfflineVolume* volume, const OfflineZone& pagefile, std::int64_t metadata_clusters,
                         OfflineZone* zone);
void ComputeDirectoriesZone(const OfflineVolume* volume, const OfflineZone& metadata, std::int64_t directory_clusters,
                            OfflineZone* zone);
// Stretches a zone by one cluster for every cluster in it that may not move.
void ExtendZoneOverUsed(const OfflineVolume* volume, OfflineZone* zone);
// Lays out the zones of a run and adds those that will be worked on.
void LayOutZones(OfflinePass* pass);

void ReportPassStatistics(OfflinePass* pass, int phase);
void ReportUnmovableRuns(OfflinePass* pass);

// The sum of the sizes of the files whose kind has a bit of `kinds`.
std::int64_t ClustersOfKinds(const OfflineVolume* volume, std::uint32_t kinds);
