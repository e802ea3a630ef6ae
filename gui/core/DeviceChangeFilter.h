// The main window's watch on the machine's device list: a change of the
// device nodes (WM_DEVICECHANGE with DBT_DEVNODES_CHANGED) calls back once
// for a burst, since plugging in one drive sends several within a second.
// It sees every native message of the GUI thread (CNativeMessageWindow
// hands them over) and consumes none.
#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <functional>

class CDeviceChangeFilter : public QAbstractNativeEventFilter {
 public:
  // Messages less than this long after the last handled change are not
  // even looked at.
  static constexpr std::uint32_t kQuietMs = 5000;

  explicit CDeviceChangeFilter(std::function<void()> on_change);
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  std::function<void()> m_onChange;
  std::uint32_t m_lastHandled = 0;  // the message clock's milliseconds
};
