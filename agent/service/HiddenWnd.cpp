// CHiddenWnd (see HiddenWnd.h).
#include "HiddenWnd.h"

#include "AgentSettingsRecord.h"
#include "EngineClient.h"
#include "EngineEventLog.h"
#include "Nq2Engine.h"
#include "ServiceModule.h"
#include "win/atl.h"

namespace {

// The one window of the process and the object behind it.
CHiddenWnd* g_window_object = nullptr;

// "Defragmentation was canceled due to the loss of AC power."
constexpr int kPowerLossEventId = 0x40000011;

}  // namespace

HRESULT StopAllOnPowerLoss(const CServiceModule& module) {
  win::atl::CComPtr<IDriveManager> manager;
  HRESULT hr = CreateLocalDriveManager(manager);
  if (FAILED(hr)) return hr;
  if (SUCCEEDED(manager->StopAll(ePriorityManual)))
    LogProgramEvent(kAgentServiceName, kEngineEventSuccess, kPowerLossEventId,
                    module.Translate("Defragmentation was canceled due to the loss of AC power."));
  return S_OK;
}

HWND CHiddenWnd::CreateHiddenWindow() {
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  if (!GetClassInfoExW(nullptr, kAgentControlWindowClass, &info)) {
    info = WNDCLASSEXW{};
    info.cbSize = sizeof info;
    info.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    info.lpfnWndProc = &CHiddenWnd::WindowProcedure;
    info.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    info.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_WINDOW + 1));
    info.lpszClassName = kAgentControlWindowClass;
    if (!RegisterClassExW(&info)) return nullptr;
  }
  g_window_object = this;
  m_window = CreateWindowExW(0, kAgentControlWindowClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
  if (!m_window) g_window_object = nullptr;
  return m_window;
}

void CHiddenWnd::DestroyWindow() {
  if (m_window) ::DestroyWindow(m_window);
  m_window = nullptr;
  g_window_object = nullptr;
}

LRESULT CHiddenWnd::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  CHiddenWnd* self = g_window_object;
  if (self && window == self->m_window) {
    switch (message) {
      case WM_POWERBROADCAST:
        return self->OnPowerBroadcast(wparam);
      case WM_QUERYENDSESSION:
        return self->OnQueryEndSession();
      case WM_ENDSESSION:
        return self->OnEndSession(wparam);
      default:
        break;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CHiddenWnd::OnPowerBroadcast(WPARAM wparam) {
  // An unknown power line counts as battery.
  if (wparam != PBT_APMPOWERSTATUSCHANGE || IsOnAcPower()) return 0;
  // Read afresh at every change: a setting changed a moment ago counts.
  AgentSettingsRecord settings;
  settings.Load();
  if (settings.GetPowerManagementFlag() & kPowerStopOnBattery) StopAllOnPowerLoss(m_module);
  return 0;
}

LRESULT CHiddenWnd::OnQueryEndSession() { return TRUE; }

LRESULT CHiddenWnd::OnEndSession(WPARAM wparam) {
  // A called-off end changes nothing. A service ends on the service
  // manager's controls, which the shut-down sends; a plain local server
  // ends with its session.
  if (wparam && !m_module.ServiceMode()) m_module.PostQuitToServiceThread();
  return 0;
}
