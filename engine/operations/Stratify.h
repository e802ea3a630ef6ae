// CStratify: the engine's most complete optimisation of a volume. It
// defragments every file and lays the files out from the start of the
// volume by how recently they changed: the layout-file files first (when
// the engine manages them), then the rarely, the occasionally and the
// recently modified files, and on NTFS the folders last. Each group lands
// in one run behind the previous; the layout-file group ends on a 2,560-
// cluster boundary so that the next group starts on one.
#pragma once

#include "engine/operations/DefragBase.h"
#include "win/atl.h"

class CStratify : public win::atl::CComObjectRoot<CDefragBase, ISupportErrorInfo> {
 public:
  // The layout-file group is followed by free space up to a multiple of
  // this many clusters.
  static constexpr std::uint64_t kLayoutAreaStep = 2560;

  HRESULT STDMETHODCALLTYPE Prepare(IDrive* drive, ULONG nDiskBitmapArraySize) override;
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;
  void FinalRelease() { COperationBase::Reset(); }

  // The first cluster of the group after a layout group whose last cluster
  // is `last`: the range up to the next multiple of kLayoutAreaStep (or
  // `last` itself when it is one) stays free, and the next group begins
  // one cluster behind it.
  static std::uint64_t LayoutAreaEnd(std::uint64_t last);

 private:
  // Clusters the run will handle: the age groups and the layout files, on
  // NTFS the folders and on later NTFS the MFT.
  std::uint64_t CountWork();
  // The placement phases; false when free space ran out.
  bool PlaceGroups();
  bool PlaceLayoutGroup(std::uint64_t& p);
  // Places one age group or the folders from p; false when free space ran
  // out. p moves behind the group when it was not empty.
  bool PlaceGroup(std::uint32_t kind, std::uint64_t& p);
};
