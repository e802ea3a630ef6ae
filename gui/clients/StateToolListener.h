// CNQ2StateListener: the listener of the four state tools' notifications
// (types 2000 to 2006). It reads each record's fields, bounded by the
// record's length, and calls one virtual handler per type; a record of
// another type, or one that ends before its last field, calls nothing. The
// handlers do nothing here; each client overrides those of its tool.
#pragma once

#include <cstdint>
#include <string>

#include "common/notify/ListenerBase.h"
#include "common/notify/StateNotificationTypes.h"

struct TraceCleanProgressMessage {
  uint32_t type = 0;
  uint32_t percent = 0;
  int32_t result = 0;
  int32_t kind = 0;
  int32_t browser = 0;
  std::u16string user;
};

struct TraceAnalyzeProgressMessage {
  uint32_t type = 0;
  uint32_t percent = 0;
  int32_t result = 0;
  int32_t reserved = 0;
  std::u16string user;
};

struct PercentTextMessage {
  uint32_t type = 0;
  uint32_t percent = 0;
  std::u16string text;
};

class CNQ2StateListener : public CListenerBase<CNQ2StateListener> {
 public:
  void OnNotification(uint32_t type, const NotificationBuffer& payload);

 protected:
  virtual void OnProgressText(std::u16string /*text*/, double /*percent*/) {}
  virtual void OnStateCode(int32_t /*code*/) {}
  virtual void OnToolError(int32_t /*code*/) {}
  virtual void OnTraceCleanProgress(const TraceCleanProgressMessage& /*message*/) {}
  virtual void OnTraceAnalyzeProgress(const TraceAnalyzeProgressMessage& /*message*/) {}
  virtual void OnShredProgress(const PercentTextMessage& /*message*/) {}
  virtual void OnCleanProgress(const PercentTextMessage& /*message*/) {}
};
