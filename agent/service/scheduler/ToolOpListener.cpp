// CNQ2ToolOpListener (see ToolOpListener.h).
#include "ToolOpListener.h"

#include <cstring>

#include "SubscriberAddress.h"

namespace {

// Records of the tools that mark a pass.
constexpr uint32_t kCleanerStarted = 1000;
constexpr uint32_t kCleanerCompleted = 1004;
constexpr uint32_t kStatePhase = 2000;
constexpr uint32_t kStateValue = 2002;

uint32_t ReadU32(const BYTE* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;  // little-endian, as the records are
}

}  // namespace

CNQ2ToolOpListener::~CNQ2ToolOpListener() { Stop(); }

HRESULT CNQ2ToolOpListener::Start(INQ2Tool* tool) {
  Stop();
  const std::u16string id = NewConnectionId();
  if (DWORD error = StartListening(id)) return HRESULT_FROM_WIN32(error);
  m_connectionId = id;
  m_tool = tool;
  if (!tool) return E_POINTER;
  return tool->Subscribe(win::atl::CComBSTR(u""), win::atl::CComBSTR(m_connectionId));
}

HRESULT CNQ2ToolOpListener::Stop() {
  HRESULT result = S_OK;
  if (m_tool) result = m_tool->UnSubscribe(win::atl::CComBSTR(u""), win::atl::CComBSTR(m_connectionId));
  StopListening();
  m_connectionId.clear();
  m_tool.Release();
  return FAILED(result) ? result : S_OK;
}

void CNQ2ToolOpListener::Dispatch(uint32_t type, const BYTE* record, size_t size) {
  switch (type) {
    case kCleanerStarted:
      Started();
      break;
    case kCleanerCompleted:
    case kStateValue:
      Ended();
      break;
    case kStatePhase:
      // The type, then the phase; a record too short for it is ignored.
      if (size >= 8) OnPhase(ReadU32(record + 4));
      break;
    default:
      break;
  }
}

void CNQ2ToolOpListener::OnPhase(uint32_t phase) {
  switch (phase) {
    case 4:   // the trace eraser's cleaning pass
    case 7:   // its analysis
    case 10:  // the temporary-file and recycle-bin cleaner's pass
      Started();
      break;
    case 5:
    case 6:
    case 8:
    case 9:
    case 11:
    case 12:
      Ended();
      break;
    default:
      break;
  }
}
