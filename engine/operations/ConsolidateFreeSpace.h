// CConsolidateFreeSpace: packs the files of a volume towards its start so
// that the free space comes together behind them. On NTFS the MFT and the
// metadata files are placed first.
#pragma once

#include "engine/operations/DefragBase.h"
#include "win/atl.h"

class CConsolidateFreeSpace : public win::atl::CComObjectRoot<CDefragBase, ISupportErrorInfo> {
 public:
  HRESULT STDMETHODCALLTYPE Prepare(IDrive* drive, ULONG nDiskBitmapArraySize) override;
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;
  void FinalRelease() { COperationBase::Reset(); }

 private:
  // The clusters the run handles, from the analysis's per-kind totals.
  std::uint64_t PlannedClusters();
};
