// The INQ2Tool calls of every tool client (see Nq2ToolInterface.h).
#include "gui/clients/Nq2ToolInterface.h"

#include <limits>

#include "win/atl.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

// Gets the tool's interface and makes one call on it.
template <typename Call>
HRESULT WithTool(CNq2ToolInterface& client, Call call) {
  CComPtr<INQ2Tool> tool;
  // Each client supplies its own tool through this virtual call. It demands a null pointer on
  // entry, which the fresh CComPtr gives.
  const HRESULT hr = client.GetToolInterface(&tool);
  if (FAILED(hr)) return hr;
  // A success that brings no interface becomes an error here, before the call would go through
  // null.
  if (!tool) return E_POINTER;
  // The CComPtr keeps its reference until the call has returned.
  return call(tool.get());
}

}  // namespace

HRESULT CNq2ToolInterface::Analyze(LONG priority) {
  return WithTool(*this, [&](INQ2Tool* tool) { return tool->Analyze(priority); });
}

HRESULT CNq2ToolInterface::AnalyzeAndFix(LONG priority) {
  return WithTool(*this, [&](INQ2Tool* tool) { return tool->AnalyzeAndFix(priority); });
}

HRESULT CNq2ToolInterface::Stop(LONG priority) {
  return WithTool(*this, [&](INQ2Tool* tool) { return tool->Stop(priority); });
}

HRESULT CNq2ToolInterface::BusyStatus(LONG* busy) {
  return WithTool(*this, [&](INQ2Tool* tool) { return tool->get_BusyStatus(busy); });
}

HRESULT CNq2ToolInterface::LastRun(DATE* last_run) {
  return WithTool(*this, [&](INQ2Tool* tool) { return tool->get_LastRun(last_run); });
}

HRESULT CNq2ToolInterface::GetAdvice(BSTR* advice) {
  return WithTool(*this, [&](INQ2Tool* tool) { return tool->GetAdvice(advice); });
}

HRESULT CNq2ToolInterface::GetResults(BSTR* results) {
  return WithTool(*this, [&](INQ2Tool* tool) { return tool->GetResults(results); });
}

HRESULT CNq2ToolInterface::Fix(BSTR advice, LONG priority) {
  return WithTool(*this, [&](INQ2Tool* tool) { return tool->Fix(advice, priority); });
}

HRESULT CNq2ToolInterface::Fix(const void* data, size_t size) {
  // A string's byte length is a UINT, so a larger size would be cut by the cast below. Null data
  // is refused only with a size above 0, because the string would then be allocated with undefined
  // contents; null with size 0 is a valid empty blob.
  if (size > std::numeric_limits<UINT>::max() || (size && !data)) return E_INVALIDARG;
  BSTR advice = SysAllocStringByteLen(static_cast<LPCSTR>(data), static_cast<UINT>(size));
  if (!advice) return E_OUTOFMEMORY;
  // The result is kept so that the string is freed whether the fix was accepted or not.
  const HRESULT hr = Fix(advice, kFixPriority);
  SysFreeString(advice);
  return hr;
}

HRESULT CNq2ToolInterface::Subscribe(const std::u16string& computer, const std::u16string& connection_id) {
  return WithTool(*this, [&](INQ2Tool* tool) {
    // Both temporary strings live until the end of the full expression, and so outlast the call.
    return tool->Subscribe(CComBSTR(computer.c_str()), CComBSTR(connection_id.c_str()));
  });
}

HRESULT CNq2ToolInterface::UnSubscribe(const std::u16string& computer, const std::u16string& connection_id) {
  return WithTool(*this, [&](INQ2Tool* tool) {
    return tool->UnSubscribe(CComBSTR(computer.c_str()), CComBSTR(connection_id.c_str()));
  });
}
