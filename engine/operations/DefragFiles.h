// CDefragFiles: defragments a given list of files on one volume. Stage 1
// moves each listed file whole into one free run large enough for it,
// loading only that file's extents; stage 2 runs only for the files stage 1
// could not defragment, and packs them from the start of the volume with
// the consolidation loop. There is no threshold check and no statistics
// pass.
#pragma once

#include <string>
#include <vector>

#include "engine/operations/DefragBase.h"
#include "engine/server/OperationFileList.h"
#include "win/atl.h"

class CDefragFiles : public win::atl::CComObjectRoot<CDefragBase, ISupportErrorInfo, IOperationFileList> {
 public:
  HRESULT STDMETHODCALLTYPE SetFileList(const std::vector<std::u16string>& names) override;
  HRESULT STDMETHODCALLTYPE Prepare(IDrive* drive, ULONG nDiskBitmapArraySize) override;
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;
  void FinalRelease() { COperationBase::Reset(); }

 private:
  HRESULT RunStage1();
  // True when the listed file now lies in one piece.
  bool DefragmentWhole(CFileOb& record, const std::u16string& path);
  HRESULT RunStage2(int& ok);
  HRESULT Finish(int ok);

  std::vector<std::u16string> m_files;
  std::vector<std::u16string> m_failed;
};
