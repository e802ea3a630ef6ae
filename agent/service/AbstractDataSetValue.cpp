// AbstractDataSetValue (see AbstractDataSetValue.h).
#include "AbstractDataSetValue.h"

#include "win/atl.h"

void AbstractDataSetValue(INQ2AbstractData* tree, const std::u16string& node_path, const std::u16string& value_name,
                          const VARIANT& value) {
  if (!tree) throw CAbstractDataError{E_POINTER};
  win::atl::CComBSTR path(node_path.c_str());
  win::atl::CComBSTR name(value_name.c_str());
  // Checked before the copy is made, so this throw leaves no VARIANT to clear.
  if (!path || !name) throw CAbstractDataError{E_OUTOFMEMORY};
  VARIANT copy;
  VariantInit(&copy);
  HRESULT hr = VariantCopy(&copy, &value);
  if (SUCCEEDED(hr)) hr = tree->SetKeyValue(path, name, copy);
  // Runs on success and failure alike, and before the throw, which would otherwise leak what the
  // copy holds; hr keeps the earlier result.
  VariantClear(&copy);
  if (FAILED(hr)) throw CAbstractDataError{hr};
}
