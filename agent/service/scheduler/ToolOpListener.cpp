// CNQ2ToolOpListener (see ToolOpListener.h).
#include "agent/service/scheduler/ToolOpListener.h"

#include "common/bytes/ByteReader.h"
#include "common/notify/CleanerNotificationTypes.h"
#include "common/notify/StateNotificationTypes.h"
#include "common/notify/SubscriberAddress.h"

// Follows one tool run through its records: Start opens the listening side and then subscribes it
// under a new connection id, OnNotification and OnPhase reduce the records to a start and an end,
// and Stop withdraws the subscription. The destructor calls Stop so that a subscription does not
// outlive its listener.
CNQ2ToolOpListener::~CNQ2ToolOpListener() { Stop(); }

HRESULT CNQ2ToolOpListener::Start(INQ2Tool* tool) {
  Stop();
  const std::u16string id = NewConnectionId();
  // Listening begins before Subscribe, so that a record sent right after it finds a listener.
  if (DWORD error = StartListening(id)) return HRESULT_FROM_WIN32(error);
  m_connectionId = id;
  m_tool = tool;
  if (!tool) return E_POINTER;
  return tool->Subscribe(win::atl::CComBSTR(u""), win::atl::CComBSTR(m_connectionId));
}

HRESULT CNQ2ToolOpListener::Stop() {
  HRESULT result = S_OK;
  // A failure here is only remembered, so that the listening side and the tool are let go
  // regardless. The id is cleared later because this call needs it.
  if (m_tool) result = m_tool->UnSubscribe(win::atl::CComBSTR(u""), win::atl::CComBSTR(m_connectionId));
  StopListening();
  m_connectionId.clear();
  m_tool.Release();
  return FAILED(result) ? result : S_OK;
}

void CNQ2ToolOpListener::OnNotification(uint32_t type, const NotificationBuffer& payload) {
  switch (type) {
    case kRegCleanerStarted:
      Started();
      break;
    case kRegCleanerFinished:
    // Ends the pass whatever value the record carries; the payload is not read.
    case kStateValue:
      Ended();
      break;
    case kStatePhase: {
      // The type, then the phase; a record too short for it is ignored.
      ReadCursor reader(payload);
      uint32_t skipped_type = 0, phase = 0;
      if (reader.U32(&skipped_type) && reader.U32(&phase)) OnPhase(phase);
      break;
    }
    default:
      break;
  }
}

void CNQ2ToolOpListener::OnPhase(uint32_t phase) {
  switch (phase) {
    case kTraceCleanStarted:
    case kTraceAnalysisStarted:
    case kTempCleanStarted:
      Started();
      break;
    case kTraceCleanStopped:
    case kTraceCleanFinished:
    case kTraceAnalysisStopped:
    case kTraceAnalysisFinished:
    case kTempCleanStopped:
    case kTempCleanCompleted:
      Ended();
      break;
    default:
      break;
  }
}
