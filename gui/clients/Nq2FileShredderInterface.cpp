// The file shredder's client (see Nq2FileShredderInterface.h).
#include "Nq2FileShredderInterface.h"

#include "ToolTextList.h"
#include "win/atl.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

CNq2FileShredderInterface::CNq2FileShredderInterface() : CTranslatable(kProgramTranslationContext) {}

CNq2FileShredderInterface::~CNq2FileShredderInterface() {
  if (IsConnected()) Disconnect();
}

HRESULT CNq2FileShredderInterface::Connect() {
  CComPtr<INq2FileShredder> shredder;
  HRESULT hr = CoCreateInstance(CLSID_Nq2FileShredder, nullptr, CLSCTX_INPROC_SERVER, IID_INq2FileShredder,
                                reinterpret_cast<void**>(&shredder));
  if (FAILED(hr)) return hr;
  // A failed marshal is not reported here: the client counts as connected
  // and its calls fail with the holder's E_INVALIDARG.
  auto holder = std::make_unique<CHolder>();
  holder->Create(shredder);
  m_holder = std::move(holder);
  return S_OK;
}

HRESULT CNq2FileShredderInterface::GetToolInterface(INQ2Tool** tool) {
  if (!tool || *tool) return E_INVALIDARG;
  CComPtr<INq2FileShredder> shredder;
  HRESULT hr = GetFromHolder(m_holder.get(), &shredder);
  if (FAILED(hr)) return hr;
  return shredder->QueryInterface(IID_INQ2Tool, reinterpret_cast<void**>(tool));
}

HRESULT CNq2FileShredderInterface::ShredFiles(const std::list<std::u16string>& paths) {
  std::u16string joined;
  if (HRESULT hr = JoinToolList(paths, &joined); FAILED(hr)) return hr;
  return Fix(CComBSTR(joined), kFixPriority);
}

HRESULT CNq2FileShredderInterface::GetResults(std::list<ShredResult>* results) {
  CComBSTR bytes;
  HRESULT hr = CNq2ToolInterface::GetResults(&bytes);
  if (FAILED(hr)) return hr;
  return ReadShredResults(reinterpret_cast<const BYTE*>(static_cast<BSTR>(bytes)), bytes.ByteLength(), *results);
}

void CNq2FileShredderInterface::OnStateCode(int32_t code) {
  switch (code) {
    case kShredStarted: emit Started(); break;
    case kShredStopped: emit Stopped(); break;
    case kShredDone: emit Finished(); break;
    default: break;
  }
}

void CNq2FileShredderInterface::OnToolError(int32_t code) { emit Failed(static_cast<HRESULT>(code)); }

void CNq2FileShredderInterface::OnShredProgress(const PercentTextMessage& message) {
  emit Progress(QString::fromStdU16String(message.text), static_cast<int>(message.percent));
}
