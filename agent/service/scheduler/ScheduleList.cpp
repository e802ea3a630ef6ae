// Loading and saving the schedule list (see ScheduleList.h).
#include "agent/service/scheduler/ScheduleList.h"

#include <algorithm>

#include "agent/service/scheduler/SchedulerInternal.h"
#include "common/policy/Lockable.h"
#include "common/settings/ProductKey.h"
#include "common/settings/RegistryStream.h"
#include "win/atl.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

using namespace scheduler_internal;
using win::atl::CComPtr;

namespace {

// Value names as the registry matches them: without regard to case.
struct RegistryNameLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

constexpr DWORD kValueNameBuffer = 16384;

const std::u16string& SchedulerKey() {
  static const std::u16string key = std::u16string(kProductKey) + u"\\SchedulerSettings";
  return key;
}

// The registry stream helpers answer a Win32 code or an HRESULT.
HRESULT AsHResult(HRESULT result) { return result > 0 ? HRESULT_FROM_WIN32(static_cast<DWORD>(result)) : result; }

HRESULT EnumerateValueNames(HKEY key, std::vector<std::u16string>& names) {
  names.clear();
  std::vector<WCHAR> buffer(kValueNameBuffer);
  for (DWORD index = 0;; ++index) {
    DWORD length = kValueNameBuffer;
    const LSTATUS status = RegEnumValueW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return S_OK;
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    names.emplace_back(buffer.data(), length);
  }
}

HRESULT ReadValue(HKEY key, const std::u16string& name, IStream** stream) {
  return AsHResult(ReadRegistryValueAsStream(key, name.c_str(), stream));
}

// Writes the stream's bytes as a REG_BINARY value, unless they are the
// bytes the list loaded from it: a save that changes one schedule writes
// one value, and leaves a value that another writer changed meanwhile to
// that writer. `stored` becomes what the value holds.
HRESULT WriteValue(HKEY key, const std::u16string& name, IStream* stream, std::vector<BYTE>& stored, bool known) {
  std::vector<BYTE> bytes;
  SCHEDULER_RETURN_IF_FAILED(StreamBytes(stream, bytes));
  if (known && bytes == stored) return S_OK;
  SCHEDULER_RETURN_IF_FAILED(AsHResult(WriteStreamToRegistryValue(key, name.c_str(), stream)));
  stored = std::move(bytes);
  return S_OK;
}

void TrimRuns(std::vector<double>& times) {
  if (times.size() > kMaxRunsPerItem)
    times.erase(times.begin(), times.end() - static_cast<std::ptrdiff_t>(kMaxRunsPerItem));
}

HRESULT ReadRuns(IStream* stream, std::map<CScheduleList::RunKey, std::vector<double>>& runs) {
  std::uint32_t entries = 0;
  SCHEDULER_RETURN_IF_FAILED(ReadStreamU32(stream, entries));
  for (std::uint32_t e = 0; e < entries; ++e) {
    CScheduleList::RunKey key;
    SCHEDULER_RETURN_IF_FAILED(ReadStreamText(stream, key.first));
    SCHEDULER_RETURN_IF_FAILED(ReadStreamText(stream, key.second));
    std::uint32_t count = 0;
    SCHEDULER_RETURN_IF_FAILED(ReadStreamU32(stream, count));
    std::vector<double> times;
    // Grown as dates arrive: a damaged count ends at the value's end.
    for (std::uint32_t k = 0; k < count; ++k) {
      double when = 0;
      SCHEDULER_RETURN_IF_FAILED(ReadStreamF64(stream, when));
      times.push_back(when);
    }
    TrimRuns(times);
    runs[key] = std::move(times);
  }
  return S_OK;
}

std::size_t RunCount(const std::vector<double>& times) { return std::min(times.size(), kMaxRunsPerItem); }

HRESULT WriteRuns(IStream* stream, const std::map<CScheduleList::RunKey, std::vector<double>>& runs) {
  // The memory stream grows by each write's size, copying what it holds:
  // the history, the one large value, gets its whole size at once.
  std::uint64_t size = 4;
  for (const auto& [key, times] : runs)
    size += 4 + 2 * (key.first.size() + 1) + 4 + 2 * (key.second.size() + 1) + 4 + 8 * RunCount(times);
  ULARGE_INTEGER whole{};
  whole.QuadPart = size;
  SCHEDULER_RETURN_IF_FAILED(stream->SetSize(whole));
  SCHEDULER_RETURN_IF_FAILED(WriteStreamU32(stream, static_cast<std::uint32_t>(runs.size())));
  for (const auto& [key, times] : runs) {
    SCHEDULER_RETURN_IF_FAILED(WriteStreamText(stream, key.first));
    SCHEDULER_RETURN_IF_FAILED(WriteStreamText(stream, key.second));
    const std::size_t first = times.size() - RunCount(times);
    SCHEDULER_RETURN_IF_FAILED(WriteStreamU32(stream, static_cast<std::uint32_t>(times.size() - first)));
    for (std::size_t k = first; k < times.size(); ++k) SCHEDULER_RETURN_IF_FAILED(WriteStreamF64(stream, times[k]));
  }
  return S_OK;
}

}  // namespace

CLockable& CScheduleList::StoreLock() {
  static CLockable lock;
  return lock;
}

std::size_t CScheduleList::MaxRunsPerItem() { return kMaxRunsPerItem; }

HRESULT CScheduleList::Load() {
  const CLockable::Guard lock(StoreLock());
  schedules.clear();
  runs.clear();
  m_unreadable.clear();
  m_loaded.clear();
  win::UniqueKey key;
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, SchedulerKey().c_str(), 0, KEY_QUERY_VALUE, key.Put());
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  std::vector<std::u16string> names;
  SCHEDULER_RETURN_IF_FAILED(EnumerateValueNames(key.Get(), names));
  for (const std::u16string& name : names) {
    if (name.empty()) continue;
    CComPtr<IStream> stream;
    const bool read = SUCCEEDED(ReadValue(key.Get(), name, &stream));
    if (name == kRunsValue) {
      if (!read) continue;
      SCHEDULER_RETURN_IF_FAILED(ReadRuns(stream, runs));
      StreamBytes(stream, m_loaded[name]);
      continue;
    }
    CSchedule schedule;
    if (!read || FAILED(schedule.ReadFrom(stream))) {
      m_unreadable.insert(name);
      continue;
    }
    schedules[name] = std::move(schedule);
    StreamBytes(stream, m_loaded[name]);
  }
  return S_OK;
}

HRESULT CScheduleList::Save() {
  const CLockable::Guard lock(StoreLock());
  win::UniqueKey key;
  const LSTATUS status =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, SchedulerKey().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, key.Put(), nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  std::vector<std::u16string> existing;
  SCHEDULER_RETURN_IF_FAILED(EnumerateValueNames(key.Get(), existing));

  CComPtr<IStream> history;
  SCHEDULER_RETURN_IF_FAILED(CreateMemoryStream(&history));
  SCHEDULER_RETURN_IF_FAILED(WriteRuns(history, runs));
  SCHEDULER_RETURN_IF_FAILED(Store(key.Get(), kRunsValue, history));

  std::set<std::u16string, RegistryNameLess> kept = {kRunsValue};
  kept.insert(m_unreadable.begin(), m_unreadable.end());
  const std::set<std::u16string, RegistryNameLess> stored(existing.begin(), existing.end());
  for (const auto& [name, schedule] : schedules) {
    // The registry matches value names without case and keeps the stored
    // name's case on a rewrite: a schedule renamed only in case must
    // replace its old value, or it would load under the old name.
    const auto old = stored.find(name);
    if (old != stored.end() && *old != name && RegDeleteValueW(key.Get(), old->c_str()) == ERROR_SUCCESS)
      m_loaded.erase(*old);
    CComPtr<IStream> stream;
    SCHEDULER_RETURN_IF_FAILED(CreateMemoryStream(&stream));
    SCHEDULER_RETURN_IF_FAILED(schedule.WriteTo(stream));
    SCHEDULER_RETURN_IF_FAILED(Store(key.Get(), name, stream));
    kept.insert(name);
  }

  // Only now that everything is written do the values of removed
  // schedules go.
  for (const std::u16string& old : existing)
    if (!kept.count(old) && RegDeleteValueW(key.Get(), old.c_str()) == ERROR_SUCCESS) m_loaded.erase(old);
  return S_OK;
}

HRESULT CScheduleList::Store(HKEY key, const std::u16string& name, IStream* stream) {
  const auto loaded = m_loaded.find(name);
  const bool known = loaded != m_loaded.end();
  return WriteValue(key, name, stream, m_loaded[name], known);
}

CSchedule* CScheduleList::FindSchedule(const std::u16string& schedule) {
  auto found = schedules.find(schedule);
  return found == schedules.end() ? nullptr : &found->second;
}

CScheduleItem* CScheduleList::FindItem(const std::u16string& schedule, const std::u16string& item) {
  CSchedule* found = FindSchedule(schedule);
  if (!found) return nullptr;
  auto it = found->items.find(item);
  return it == found->items.end() ? nullptr : &it->second;
}

bool CScheduleList::IsReservedName(const std::u16string& name) { return _wcsicmp(name.c_str(), kRunsValue) == 0; }

HRESULT CScheduleList::DeleteSchedule(const std::u16string& schedule) {
  if (!schedules.erase(schedule)) return E_INVALIDARG;
  // The history is ordered by schedule name first: one range to remove.
  auto entry = runs.lower_bound(RunKey(schedule, u""));
  while (entry != runs.end() && entry->first.first == schedule) entry = runs.erase(entry);
  return S_OK;
}

HRESULT CScheduleList::DeleteItem(const std::u16string& schedule, const std::u16string& item) {
  CSchedule* found = FindSchedule(schedule);
  if (!found || !found->items.erase(item)) return E_INVALIDARG;
  runs.erase(RunKey(schedule, item));
  return S_OK;
}

HRESULT CScheduleList::RenameSchedule(const std::u16string& from, const std::u16string& to) {
  if (IsReservedName(to)) return E_INVALIDARG;
  auto found = schedules.find(from);
  if (found == schedules.end()) return E_INVALIDARG;
  if (from == to) return S_OK;
  for (const auto& [name, schedule] : schedules)
    if (name != from && name != to && _wcsicmp(name.c_str(), to.c_str()) == 0) return E_INVALIDARG;
  CSchedule renamed = std::move(found->second);
  renamed.name = to;
  schedules.erase(found);
  // A schedule of that very name is replaced, its history with it, so that
  // the new one's items show no runs until they run.
  if (schedules.contains(to)) DeleteSchedule(to);
  schedules[to] = std::move(renamed);
  return S_OK;
}

void CScheduleList::AddRun(const std::u16string& schedule, const std::u16string& item, double when) {
  std::vector<double>& times = runs[RunKey(schedule, item)];
  times.push_back(when);
  TrimRuns(times);
}

HRESULT CScheduleList::ChangeStore(const std::function<HRESULT(CScheduleList&)>& change) {
  const CLockable::Guard lock(StoreLock());
  CScheduleList list;
  // Nothing creates the key before the first schedule: without it the list
  // is empty, and the save creates it.
  const HRESULT loaded = list.Load();
  if (FAILED(loaded) && loaded != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return loaded;
  const HRESULT hr = change(list);
  if (hr != S_OK) return hr;
  return list.Save();
}
