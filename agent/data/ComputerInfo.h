// CKvComputerInfo: the computer-information object the agent object hands
// out (a new one for each read of its ComputerInfo property; the class
// cannot be created otherwise). It answers about the volumes the engine
// knows, files by index or path, this computer, and the statistics
// database's history, health and totals. Volume and file facts come from
// the engine's DriveManager, connected to when the object is made.
//
// File names and extents are served only for files the calling account
// may open itself: the engine sees the agent as its caller, so the agent
// opens the file as its own caller first.
#pragma once

#include <mutex>
#include <string>

#include "Nq2Agent.h"
#include "Nq2Engine.h"
#include "common/com/ObjectSafety.h"
#include "win/atl.h"

class CKvComputerInfo : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CKvComputerInfo, INQ2ComputerInfo>,
                                                        win::atl::ISupportErrorInfoImpl<INQ2ComputerInfo>,
                                                        CObjectSafetyImpl<CKvComputerInfo, kAllSafeOptions>> {
 public:
  // A new object connected to the engine; the engine's failure otherwise.
  static HRESULT Create(INQ2ComputerInfo** object);

  HRESULT FinalConstruct();
  void FinalRelease();

  HRESULT STDMETHODCALLTYPE GetVolumeName(LONG index, BSTR* volume_name) override;
  HRESULT STDMETHODCALLTYPE GetVolumeGuid(BSTR volume_name, BSTR* volume_guid) override;
  HRESULT STDMETHODCALLTYPE GetFileSystem(BSTR volume_name, BSTR* file_system) override;
  HRESULT STDMETHODCALLTYPE GetVolumeLabel(BSTR volume_name, BSTR* volume_label) override;
  HRESULT STDMETHODCALLTYPE GetVolumeSerialNumber(BSTR volume_name, LONG* sn) override;
  HRESULT STDMETHODCALLTYPE GetClusterSize(BSTR volume_name, LONG* cluster_size) override;
  HRESULT STDMETHODCALLTYPE GetVolumeSize(BSTR volume_name, double* volume_size) override;
  HRESULT STDMETHODCALLTYPE GetVolumeFreeSpace(BSTR volume_name, double* free_space) override;
  HRESULT STDMETHODCALLTYPE GetFilePathFromId(BSTR volume_name, LONG file_id, BSTR* file_path) override;
  HRESULT STDMETHODCALLTYPE GetFileExtents(BSTR file_path, INQ2AbstractData** extents_info) override;
  HRESULT STDMETHODCALLTYPE GetVolumeStats(BSTR volume_name, DATE date_from, LONG max_points,
                                           INQ2AbstractData** stats_data) override;
  HRESULT STDMETHODCALLTYPE GetCleanerStats(DATE date_from, LONG max_points, INQ2AbstractData** stats_data) override;
  HRESULT STDMETHODCALLTYPE GetRecyclerHealthInfo(INQ2AbstractData** stats_data) override;
  HRESULT STDMETHODCALLTYPE GetRegCleanerHealthInfo(INQ2AbstractData** stats_data) override;
  HRESULT STDMETHODCALLTYPE GetEraseTracesHealthInfo(INQ2AbstractData** stats_data) override;
  HRESULT STDMETHODCALLTYPE GetOptimizationHealthInfo(INQ2AbstractData** stats_data) override;
  HRESULT STDMETHODCALLTYPE GetProtectorStats(DATE date_from, LONG max_points, INQ2AbstractData** stats_data) override;
  HRESULT STDMETHODCALLTYPE GetRecycleStats(DATE date_from, LONG max_points, INQ2AbstractData** stats_data) override;
  HRESULT STDMETHODCALLTYPE get_ComputerName(BSTR* computer_name) override;
  HRESULT STDMETHODCALLTYPE get_OSVerMajor(LONG* num) override;
  HRESULT STDMETHODCALLTYPE get_OSVerMinor(LONG* num) override;
  HRESULT STDMETHODCALLTYPE get_ServicePack(LONG* num) override;
  HRESULT STDMETHODCALLTYPE get_ProductType(LONG* num) override;
  HRESULT STDMETHODCALLTYPE get_ProcessorArchitecture(LONG* num) override;
  HRESULT STDMETHODCALLTYPE get_NumberOfVolumes(LONG* num) override;
  HRESULT STDMETHODCALLTYPE get_TotalFilesDefragmented(double* files) override;
  HRESULT STDMETHODCALLTYPE get_TotalFreeSpaceReclaimed(double* bytes) override;
  HRESULT STDMETHODCALLTYPE get_TotalTracesErased(double* traces) override;
  HRESULT STDMETHODCALLTYPE get_TotalRegistryErrorsFixed(double* errors) override;

 private:
  HRESULT FindVolume(BSTR volume_name, IDrive** drive);
  // One volume property read into a fresh BSTR by the engine.
  HRESULT VolumeText(BSTR volume_name, HRESULT (STDMETHODCALLTYPE IDrive::*getter)(BSTR*), BSTR* text);

  std::recursive_mutex m_lock;
  win::atl::CComPtr<IDriveManager> m_manager;
};
