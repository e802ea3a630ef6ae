#include "gui/core/DeviceChangeFilter.h"

#include <QByteArray>

#include "win/winuser.h"

CDeviceChangeFilter::CDeviceChangeFilter(std::function<void()> on_change) : m_onChange(std::move(on_change)) {}

bool CDeviceChangeFilter::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != QByteArrayLiteral("windows_generic_MSG") || !message) return false;
  const MSG& msg = *static_cast<const MSG*>(message);
  // Unsigned: the clock wraps after 49 days and the difference stays right.
  if (static_cast<std::uint32_t>(msg.time - m_lastHandled) < kQuietMs) return false;
  if (msg.message == WM_DEVICECHANGE && msg.wParam == DBT_DEVNODES_CHANGED) {
    m_lastHandled = msg.time;
    if (m_onChange) m_onChange();
  }
  return false;
}
