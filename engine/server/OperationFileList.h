// IOperationFileList: how the drive manager hands the selected-files
// operation its list of full paths before Prepare. It is an in-process
// interface of the engine only (the operation is created in process), so
// it carries a C++ list rather than a BSTR.
#pragma once

#include <string>
#include <vector>

#include "win/com.h"

inline constexpr IID IID_IOperationFileList = {
    0x6A1F3C52, 0x0E8B, 0x4D27, {0x9B, 0x41, 0x2C, 0x7E, 0x13, 0xA5, 0x58, 0xD0}};

struct IOperationFileList : public IUnknown {
  // E_INVALIDARG when the list is empty, else S_OK.
  virtual HRESULT STDMETHODCALLTYPE SetFileList(const std::vector<std::u16string>& names) = 0;
};
CALVORIX_DECLARE_INTERFACE(IOperationFileList, IID_IOperationFileList, IUnknown)
