// The file shredder's client (see Nq2FileShredderInterface.h).
#include "gui/clients/Nq2FileShredderInterface.h"

#include "gui/clients/ToolHolder.h"
#include "gui/clients/ToolTextList.h"
#include "win/atl.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

// Runs the file shredder as an in-process COM object and reports its work through signals. Connect
// creates the object and keeps it in m_holder, from which the base class gets the tool for each
// call. ShredFiles sends the joined paths as the "advice" of a fix, and GetResults decodes the
// blob read back afterwards.
CNq2FileShredderInterface::CNq2FileShredderInterface() : CTranslatable(kProgramTranslationContext) {}

CNq2FileShredderInterface::~CNq2FileShredderInterface() {
  // Done here because m_holder and this class's overrides are gone by the time a base destructor
  // runs.
  if (IsConnected()) Disconnect();
}

HRESULT CNq2FileShredderInterface::Connect() {
  CComPtr<INq2FileShredder> shredder;
  HRESULT hr = CoCreateInstance(CLSID_Nq2FileShredder, nullptr, CLSCTX_INPROC_SERVER, IID_INq2FileShredder,
                                reinterpret_cast<void**>(&shredder));
  if (FAILED(hr)) return hr;
  // Reached only once the new object exists, so a failed Connect leaves an earlier holder in
  // place.
  ReplaceHolder(m_holder, shredder);
  return S_OK;
}

HRESULT CNq2FileShredderInterface::GetToolInterface(INQ2Tool** tool) { return ToolInterfaceOf(m_holder.get(), tool); }

HRESULT CNq2FileShredderInterface::ShredFiles(const std::list<std::u16string>& paths) {
  std::u16string joined;
  if (HRESULT hr = JoinToolList(paths, &joined); FAILED(hr)) return hr;
  return Fix(CComBSTR(joined), kFixPriority);
}

HRESULT CNq2FileShredderInterface::GetResults(std::list<ShredResult>* results) {
  CComBSTR bytes;
  // The qualified name is needed: this class's GetResults hides the base overload that fetches the
  // raw bytes.
  HRESULT hr = CNq2ToolInterface::GetResults(&bytes);
  if (FAILED(hr)) return hr;
  return ReadShredResults(BlobBytes(bytes), bytes.ByteLength(), *results);
}

void CNq2FileShredderInterface::OnStateCode(int32_t code) {
  switch (code) {
    case kShredStarted:
      emit Started();
      break;
    case kShredStopped:
      emit Stopped();
      break;
    case kShredDone:
      emit Finished();
      break;
    default:
      break;
  }
}

void CNq2FileShredderInterface::OnToolError(int32_t code) { emit Failed(static_cast<HRESULT>(code)); }

void CNq2FileShredderInterface::OnShredProgress(const PercentTextMessage& message) {
  emit Progress(QString::fromStdU16String(message.text), static_cast<int>(message.percent));
}
