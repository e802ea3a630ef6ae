// CDefragOnly: defragments the fragmented files of a volume window by
// window from its start, filling each window with fragmented files that
// fit; only the boot files of the layout file get a place of their own, at
// the very start of the volume.
#pragma once

#include "engine/operations/DefragBase.h"
#include "win/atl.h"

class CDefragOnly : public win::atl::CComObjectRoot<CDefragBase, ISupportErrorInfo> {
 public:
  // Free space is left behind the boot files up to a multiple of this.
  static constexpr std::uint64_t kBootAreaStep = 2560;

  HRESULT STDMETHODCALLTYPE Prepare(IDrive* drive, ULONG nDiskBitmapArraySize) override;
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;
  void FinalRelease() { COperationBase::Reset(); }

 protected:
  // The boot files in layout order from cluster 0; the main pass's start.
  std::uint64_t PlaceBootFiles(int& ok);
  void RunMainPass(CVarLenArray<CFileOb*>& files, std::uint64_t pos, int& ok);
  static void LargestFirst(CVarLenArray<CFileOb*>& selection);
  // Free and movable clusters from the extent at pos to the last extent
  // starting at or before end; `last` is the last cluster of the extent
  // that ended the count.
  std::uint64_t CountRoom(std::uint64_t pos, std::uint64_t end, std::uint64_t& last);
};
