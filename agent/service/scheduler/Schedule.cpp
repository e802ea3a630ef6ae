// A schedule's registry value (see Schedule.h).
#include "agent/service/scheduler/Schedule.h"

#include "agent/service/scheduler/SchedulerInternal.h"

using namespace scheduler_internal;

namespace {

// Writes one item in exactly the order ReadItem takes it. The record has no field names or
// version, so a change to the order or width of a field must be made in both, and values already
// stored would no longer read correctly. The map key is written apart from item.name, as the two
// are separate texts.
HRESULT WriteItem(IStream* stream, const std::u16string& key, const CScheduleItem& item) {
  SCHEDULER_RETURN_IF_FAILED(WriteStreamText(stream, key));
  SCHEDULER_RETURN_IF_FAILED(WriteStreamText(stream, item.name));
  SCHEDULER_RETURN_IF_FAILED(WriteStreamF64(stream, item.start));
  SCHEDULER_RETURN_IF_FAILED(WriteStreamU32(stream, item.period));
  SCHEDULER_RETURN_IF_FAILED(WriteStreamU32(stream, item.maxDuration));
  SCHEDULER_RETURN_IF_FAILED(WriteStreamU32(stream, item.flags));
  return WriteStreamF64(stream, item.nextRun);
}

HRESULT ReadItem(IStream* stream, std::u16string& key, CScheduleItem& item) {
  SCHEDULER_RETURN_IF_FAILED(ReadStreamText(stream, key));
  SCHEDULER_RETURN_IF_FAILED(ReadStreamText(stream, item.name));
  SCHEDULER_RETURN_IF_FAILED(ReadStreamF64(stream, item.start));
  // ReadStreamU32 fills a std::uint32_t, so the three DWORD fields pass through this local.
  std::uint32_t number = 0;
  SCHEDULER_RETURN_IF_FAILED(ReadStreamU32(stream, number));
  item.period = number;
  SCHEDULER_RETURN_IF_FAILED(ReadStreamU32(stream, number));
  item.maxDuration = number;
  SCHEDULER_RETURN_IF_FAILED(ReadStreamU32(stream, number));
  item.flags = number;
  return ReadStreamF64(stream, item.nextRun);
}

}  // namespace

HRESULT CSchedule::WriteTo(IStream* stream) const {
  if (!stream) return E_POINTER;
  SCHEDULER_RETURN_IF_FAILED(WriteStreamText(stream, name));
  // The signed fields travel as their 32-bit pattern: -1 is written as 0xFFFFFFFF and the cast in
  // ReadFrom turns it back into -1.
  SCHEDULER_RETURN_IF_FAILED(WriteStreamU32(stream, static_cast<std::uint32_t>(owner)));
  SCHEDULER_RETURN_IF_FAILED(WriteStreamU32(stream, static_cast<std::uint32_t>(kind)));
  SCHEDULER_RETURN_IF_FAILED(WriteStreamText(stream, data));
  SCHEDULER_RETURN_IF_FAILED(WriteStreamU32(stream, static_cast<std::uint32_t>(disabled)));
  // The count must come before the items, because it is all that tells ReadFrom how many records
  // follow.
  SCHEDULER_RETURN_IF_FAILED(WriteStreamU32(stream, static_cast<std::uint32_t>(items.size())));
  // Map order makes equal schedules give equal bytes, which lets CScheduleList::Save leave an
  // unchanged value unwritten.
  for (const auto& [key, item] : items) SCHEDULER_RETURN_IF_FAILED(WriteItem(stream, key, item));
  return S_OK;
}

// Fields are filled as they arrive, so after a failure the object holds a mix of new and old
// values and should be dropped, as CScheduleList::Load does.
HRESULT CSchedule::ReadFrom(IStream* stream) {
  if (!stream) return E_POINTER;
  items.clear();
  std::uint32_t number = 0;
  SCHEDULER_RETURN_IF_FAILED(ReadStreamText(stream, name));
  SCHEDULER_RETURN_IF_FAILED(ReadStreamU32(stream, number));
  owner = static_cast<std::int32_t>(number);
  SCHEDULER_RETURN_IF_FAILED(ReadStreamU32(stream, number));
  kind = static_cast<std::int32_t>(number);
  SCHEDULER_RETURN_IF_FAILED(ReadStreamText(stream, data));
  SCHEDULER_RETURN_IF_FAILED(ReadStreamU32(stream, number));
  disabled = static_cast<std::int32_t>(number);
  std::uint32_t count = 0;
  SCHEDULER_RETURN_IF_FAILED(ReadStreamU32(stream, count));
  // Each record holds at least 32 bytes, so a damaged count ends with a
  // short read long before it could exhaust memory.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::u16string key;
    CScheduleItem item;
    SCHEDULER_RETURN_IF_FAILED(ReadItem(stream, key, item));
    // If a key occurs twice in the value, the later record replaces the earlier one.
    items[key] = item;
  }
  return S_OK;
}
