// The state-tool client base (see NqStateBaseInterface.h).
#include "gui/clients/NqStateBaseInterface.h"

#include "win/atl.h"

CNqStateBaseInterface::CNqStateBaseInterface() : QObject(nullptr) {}

// The clients disconnect in their own destructors, while their holders
// still exist; here only the listener stops (its base's destructor).
CNqStateBaseInterface::~CNqStateBaseInterface() = default;

HRESULT CNqStateBaseInterface::Init() {
  HRESULT hr = Connect();
  if (FAILED(hr)) return hr;
  StartListeningWithNewId(&m_connectionId);
  // Records from the tool's own process only (an agent-hosted tool); an
  // in-process tool writes as this account, which the listener admits.
  {
    win::atl::CComPtr<INQ2Tool> tool;
    if (SUCCEEDED(GetToolInterface(&tool))) AdmitServer(tool);
  }
  hr = Subscribe(u"", m_connectionId);
  if (FAILED(hr)) {
    ReleaseToolInterface();
    m_connectionId.clear();
    StopListening();
    return hr;
  }
  return S_OK;
}

void CNqStateBaseInterface::Disconnect() {
  if (IsConnected()) {
    const std::u16string id = m_connectionId;
    UnSubscribe(u"", id);
    ReleaseToolInterface();
  }
  m_connectionId.clear();
  StopListening();
}
