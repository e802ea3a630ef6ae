// The steps every tool client takes through its holder: replacing the
// holder on a new connection, the tool's INQ2Tool, and the "|"-joined text
// list properties put and got. A missing holder (no connection) fails with
// E_POINTER, as GetFromHolder does.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <type_traits>

#include "Nq2Tool.h"
#include "gui/clients/MarshalledInterface.h"
#include "gui/clients/ToolTextList.h"
#include "win/atl.h"

// A new holder with `object` marshalled into it replaces the old one. A
// failed marshal is not reported: the client counts as connected and its
// calls fail with the holder's E_INVALIDARG.
template <typename Interface, const IID* Iid>
void ReplaceHolder(std::unique_ptr<CMarshalledInterface<Interface, Iid>>& holder,
                   std::type_identity_t<Interface>* object) {
  auto fresh = std::make_unique<CMarshalledInterface<Interface, Iid>>();
  fresh->Create(object);
  holder = std::move(fresh);
}

// A new reference to the held tool's INQ2Tool; `tool` must be empty.
template <typename Interface, const IID* Iid>
HRESULT ToolInterfaceOf(CMarshalledInterface<Interface, Iid>* holder, INQ2Tool** tool) {
  if (!tool || *tool) return E_INVALIDARG;
  win::atl::CComPtr<Interface> object;
  HRESULT hr = GetFromHolder(holder, &object);
  if (FAILED(hr)) return hr;
  return object->QueryInterface(IID_INQ2Tool, reinterpret_cast<void**>(tool));
}

// A text list property: joined with "|" (E_INVALIDARG for an item holding
// one) and put; got and split.
template <typename Interface, const IID* Iid>
HRESULT PutTextList(CMarshalledInterface<Interface, Iid>* holder, HRESULT (STDMETHODCALLTYPE Interface::*put)(BSTR),
                    const std::list<std::u16string>& items) {
  std::u16string joined;
  if (HRESULT hr = JoinToolList(items, &joined); FAILED(hr)) return hr;
  win::atl::CComPtr<Interface> object;
  if (HRESULT hr = GetFromHolder(holder, &object); FAILED(hr)) return hr;
  return (static_cast<Interface*>(object)->*put)(win::atl::CComBSTR(joined));
}

template <typename Interface, const IID* Iid>
HRESULT GetTextList(CMarshalledInterface<Interface, Iid>* holder, HRESULT (STDMETHODCALLTYPE Interface::*get)(BSTR*),
                    std::list<std::u16string>* items) {
  win::atl::CComPtr<Interface> object;
  if (HRESULT hr = GetFromHolder(holder, &object); FAILED(hr)) return hr;
  win::atl::CComBSTR joined;
  if (HRESULT hr = (static_cast<Interface*>(object)->*get)(&joined); FAILED(hr)) return hr;
  *items = SplitToolList(joined.str());
  return S_OK;
}

// A blob's bytes as the readers take them.
inline const BYTE* BlobBytes(const win::atl::CComBSTR& blob) {
  return reinterpret_cast<const BYTE*>(static_cast<BSTR>(blob));
}
