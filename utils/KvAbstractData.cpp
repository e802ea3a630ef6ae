// The abstract-data object (see KvAbstractData.h). A null BSTR argument
// counts as the empty text, as COM treats it.
#include "utils/KvAbstractData.h"

#include <iterator>

#include "utils/BstrText.h"

namespace nq2utils {

namespace {

constexpr LONG kDataModel = 3;

}  // namespace

HRESULT AbstractDataValue::FromVariant(const VARIANT& value) {
  AbstractDataValue stored;
  switch (value.vt) {
    case VT_I2:
      stored = AbstractDataValue::OfInteger(kAdInt32, value.iVal);
      break;
    case VT_I4:
      stored = AbstractDataValue::OfInteger(kAdInt32, value.lVal);
      break;
    case VT_I1:
      stored = AbstractDataValue::OfInteger(kAdInt32, value.cVal);
      break;
    case VT_INT:
      stored = AbstractDataValue::OfInteger(kAdInt32, value.intVal);
      break;
    case VT_UI1:
      stored = AbstractDataValue::OfInteger(kAdUInt32, value.bVal);
      break;
    case VT_UI2:
      stored = AbstractDataValue::OfInteger(kAdUInt32, value.uiVal);
      break;
    case VT_UI4:
      stored = AbstractDataValue::OfInteger(kAdUInt32, value.ulVal);
      break;
    case VT_UINT:
      stored = AbstractDataValue::OfInteger(kAdUInt32, value.uintVal);
      break;
    case VT_R4:
      stored = AbstractDataValue::OfReal(kAdDouble, static_cast<double>(value.fltVal));
      break;
    case VT_R8:
      stored = AbstractDataValue::OfReal(kAdDouble, value.dblVal);
      break;
    case VT_DATE:
      stored = AbstractDataValue::OfReal(kAdDate, value.date);
      break;
    case VT_BSTR:
      stored = AbstractDataValue::OfText(TextUpToNul(value.bstrVal));
      break;
    case VT_BOOL:
      stored = AbstractDataValue::OfInteger(kAdBool, value.boolVal != 0 ? 1 : 0);
      break;
    case VT_I8:
      stored = AbstractDataValue::OfInteger(kAdInt64, value.llVal);
      break;
    case VT_UI8:
      stored = AbstractDataValue::OfInteger(kAdUInt64, static_cast<int64_t>(value.ullVal));
      break;
    default:
      return E_INVALIDARG;
  }
  *this = std::move(stored);
  return S_OK;
}

HRESULT AbstractDataValue::ToVariant(VARIANT* value) const {
  VariantInit(value);
  switch (Type) {
    case kAdEmpty:
      break;
    case kAdInt32:
      value->vt = VT_I4;
      value->lVal = static_cast<LONG>(Integer);
      break;
    case kAdDouble:
      value->vt = VT_R8;
      value->dblVal = Real;
      break;
    case kAdDate:
      value->vt = VT_DATE;
      value->date = Real;
      break;
    case kAdString:
      value->bstrVal = SysAllocStringLen(Text.data(), static_cast<UINT>(Text.size()));
      if (!value->bstrVal) return E_OUTOFMEMORY;
      value->vt = VT_BSTR;
      break;
    case kAdBool:
      value->vt = VT_BOOL;
      value->boolVal = Integer != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case kAdUInt32:
      value->vt = VT_UI4;
      value->ulVal = static_cast<ULONG>(Integer);
      break;
    case kAdInt64:
      value->vt = VT_I8;
      value->llVal = Integer;
      break;
    case kAdUInt64:
      value->vt = VT_UI8;
      value->ullVal = static_cast<ULONGLONG>(Integer);
      break;
    default:
      return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT CKvAbstractData::SetKeyValue(BSTR node_path, BSTR value_name, VARIANT value) {
  AbstractDataNode* node = m_tree.FindOrCreateNode(TextUpToNul(node_path));
  if (!node) return E_OUTOFMEMORY;
  AbstractDataValue stored;
  if (HRESULT hr = stored.FromVariant(value); FAILED(hr)) return hr;
  node->Values[TextUpToNul(value_name)] = std::move(stored);
  return S_OK;
}

HRESULT CKvAbstractData::Clear() {
  m_tree.ClearTree();
  return S_OK;
}

HRESULT CKvAbstractData::GetSerializedData(BSTR* serialized_data) {
  if (!serialized_data) return E_POINTER;
  std::vector<uint8_t> blob = m_tree.Serialize();
  *serialized_data = SysAllocStringByteLen(reinterpret_cast<const char*>(blob.data()), static_cast<UINT>(blob.size()));
  return *serialized_data ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKvAbstractData::LoadFromSerializedData(BSTR serialized_data) {
  m_tree.ClearTree();
  if (!serialized_data) return E_POINTER;
  return m_tree.Deserialize(reinterpret_cast<const uint8_t*>(serialized_data), SysStringByteLen(serialized_data));
}

HRESULT CKvAbstractData::get_DataModel(LONG* model) {
  if (!model) return E_POINTER;
  *model = kDataModel;
  return S_OK;
}

HRESULT CKvAbstractData::put_DataModel(LONG) { return S_OK; }

HRESULT CKvAbstractData::get_IsEmpty(VARIANT_BOOL* is_empty) {
  if (!is_empty) return E_POINTER;
  *is_empty = m_tree.IsEmpty() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CKvAbstractData::get_SubnodesCount(BSTR node_path, LONG* count) {
  if (!count) return E_POINTER;
  AbstractDataNode* node = m_tree.FindNode(TextUpToNul(node_path));
  if (!node) return E_INVALIDARG;
  *count = static_cast<LONG>(node->Children.size());
  return S_OK;
}

HRESULT CKvAbstractData::get_Subnode(BSTR node_path, LONG index, BSTR* subnode) {
  if (!subnode) return E_POINTER;
  AbstractDataNode* node = m_tree.FindNode(TextUpToNul(node_path));
  if (!node || index < 0 || static_cast<std::size_t>(index) >= node->Children.size()) return E_INVALIDARG;
  return CopyToBstr(node->Children[static_cast<std::size_t>(index)]->Name, subnode);
}

HRESULT CKvAbstractData::get_ValuesCount(BSTR node_path, LONG* count) {
  if (!count) return E_POINTER;
  AbstractDataNode* node = m_tree.FindNode(TextUpToNul(node_path));
  if (!node) return E_INVALIDARG;
  *count = static_cast<LONG>(node->Values.size());
  return S_OK;
}

HRESULT CKvAbstractData::get_ValueName(BSTR node_path, LONG index, BSTR* name) {
  if (!name) return E_POINTER;
  AbstractDataNode* node = m_tree.FindNode(TextUpToNul(node_path));
  if (!node || index < 0 || static_cast<std::size_t>(index) >= node->Values.size()) return E_INVALIDARG;
  return CopyToBstr(std::next(node->Values.begin(), index)->first, name);
}

HRESULT CKvAbstractData::get_value(BSTR node_path, BSTR value_name, VARIANT* value) {
  if (!value) return E_POINTER;
  AbstractDataNode* node = m_tree.FindNode(TextUpToNul(node_path));
  if (!node) return E_INVALIDARG;
  auto found = node->Values.find(TextUpToNul(value_name));
  if (found == node->Values.end()) return E_INVALIDARG;
  win::atl::CComVariant converted;
  if (HRESULT hr = found->second.ToVariant(&converted); FAILED(hr)) return hr;
  VariantInit(value);
  return VariantCopy(value, &converted);
}

}  // namespace nq2utils
