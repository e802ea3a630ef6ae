// A schedule's registry value (see Schedule.h).
#include "Schedule.h"

#include "SchedulerInternal.h"

using namespace scheduler_internal;

namespace {

HRESULT WriteItem(IStream* stream, const std::u16string& key, const CScheduleItem& item) {
  SCHEDULER_RETURN_IF_FAILED(WriteString(stream, key));
  SCHEDULER_RETURN_IF_FAILED(WriteString(stream, item.name));
  SCHEDULER_RETURN_IF_FAILED(WriteDouble(stream, item.start));
  SCHEDULER_RETURN_IF_FAILED(WriteU32(stream, item.period));
  SCHEDULER_RETURN_IF_FAILED(WriteU32(stream, item.maxDuration));
  SCHEDULER_RETURN_IF_FAILED(WriteU32(stream, item.flags));
  return WriteDouble(stream, item.nextRun);
}

HRESULT ReadItem(IStream* stream, std::u16string& key, CScheduleItem& item) {
  SCHEDULER_RETURN_IF_FAILED(ReadString(stream, key));
  SCHEDULER_RETURN_IF_FAILED(ReadString(stream, item.name));
  SCHEDULER_RETURN_IF_FAILED(ReadDouble(stream, item.start));
  std::uint32_t number = 0;
  SCHEDULER_RETURN_IF_FAILED(ReadU32(stream, number));
  item.period = number;
  SCHEDULER_RETURN_IF_FAILED(ReadU32(stream, number));
  item.maxDuration = number;
  SCHEDULER_RETURN_IF_FAILED(ReadU32(stream, number));
  item.flags = number;
  return ReadDouble(stream, item.nextRun);
}

}  // namespace

HRESULT CSchedule::WriteTo(IStream* stream) const {
  if (!stream) return E_POINTER;
  SCHEDULER_RETURN_IF_FAILED(WriteString(stream, name));
  SCHEDULER_RETURN_IF_FAILED(WriteU32(stream, static_cast<std::uint32_t>(owner)));
  SCHEDULER_RETURN_IF_FAILED(WriteU32(stream, static_cast<std::uint32_t>(kind)));
  SCHEDULER_RETURN_IF_FAILED(WriteString(stream, data));
  SCHEDULER_RETURN_IF_FAILED(WriteU32(stream, static_cast<std::uint32_t>(disabled)));
  SCHEDULER_RETURN_IF_FAILED(WriteU32(stream, static_cast<std::uint32_t>(items.size())));
  for (const auto& [key, item] : items) SCHEDULER_RETURN_IF_FAILED(WriteItem(stream, key, item));
  return S_OK;
}

HRESULT CSchedule::ReadFrom(IStream* stream) {
  if (!stream) return E_POINTER;
  items.clear();
  std::uint32_t number = 0;
  SCHEDULER_RETURN_IF_FAILED(ReadString(stream, name));
  SCHEDULER_RETURN_IF_FAILED(ReadU32(stream, number));
  owner = static_cast<std::int32_t>(number);
  SCHEDULER_RETURN_IF_FAILED(ReadU32(stream, number));
  kind = static_cast<std::int32_t>(number);
  SCHEDULER_RETURN_IF_FAILED(ReadString(stream, data));
  SCHEDULER_RETURN_IF_FAILED(ReadU32(stream, number));
  disabled = static_cast<std::int32_t>(number);
  std::uint32_t count = 0;
  SCHEDULER_RETURN_IF_FAILED(ReadU32(stream, count));
  // Each record holds at least 32 bytes, so a damaged count ends with a
  // short read long before it could exhaust memory.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::u16string key;
    CScheduleItem item;
    SCHEDULER_RETURN_IF_FAILED(ReadItem(stream, key, item));
    items[key] = item;
  }
  return S_OK;
}
