// The 1.0 schedules' options and their conversion (see SettingsMigration.h).
#include "install/actions/SettingsMigration.h"

#include <algorithm>

#include "common/schedule/FormFields.h"
#include "common/schedule/ScheduleOptions.h"
#include "win/strings.h"

namespace {

// Reads the option text of 1.0 schedules, writes it out as data text of the new schedule, and
// merges two such records. The three parse functions decode the text into form fields, share
// ParseBase for drives and method, and add interval and timeout where their kind has them.
// ConvertedData takes the options a parse has filled, translates the method through MapOldMethod
// and picks the data format by schedule kind. MergeVolumeSchedule works on finished data text,
// parsing both records and writing the result back into the existing one.
bool ParseNumber(const std::u16string& text, std::int32_t& value) {
  // Nine digits keep the sum within 32 bits: 999999999 is below the limit of 2147483647, while a
  // ten-digit number may not be. `value` is written only on success.
  if (text.empty() || text.size() > 9) return false;
  std::int32_t number = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    number = number * 10 + (c - u'0');
  }
  value = number;
  return true;
}

HRESULT ParseBase(const FormFields& fields, OldScheduleOptions& options) {
  const std::u16string* volumes = fields.Find(u"volumes");
  if (!volumes || FAILED(options.volumes.Parse(*volumes))) return E_INVALIDARG;
  // "option" and "flags" are read by the 1.0 release only.
  options.method = 0;
  // The key may occur more than once, and the bits of all its values are joined: "defrag" and "sp"
  // give 2 | 4 = 6. The words are searched for inside each value, so one value can set several
  // bits.
  auto [first, last] = fields.fields.equal_range(u"method");
  for (auto it = first; it != last; ++it) {
    const std::u16string& value = it->second;
    if (value.find(u"offline") != std::u16string::npos) options.method |= 1;
    if (value.find(u"defrag") != std::u16string::npos) options.method |= 2;
    if (value.find(u"sp") != std::u16string::npos) options.method |= 4;
    if (value.find(u"cfs") != std::u16string::npos) options.method |= 8;
  }
  return options.method == 0 ? E_INVALIDARG : S_OK;
}

HRESULT ParseInterval(const FormFields& fields, OldScheduleOptions& options) {
  const std::u16string* interval = fields.Find(u"interval");
  std::int32_t value = 0;
  // Zero passes ParseNumber as a valid number, so it has to be refused separately.
  if (!interval || !ParseNumber(*interval, value) || value == 0) return E_INVALIDARG;
  options.interval = value;
  return S_OK;
}

// Names are compared without case, and the first spelling keeps its place: C:, D:, c: becomes C:,
// D:.
void RemoveDuplicateDrives(CVolumeSelection& selection) {
  std::vector<std::u16string> unique;
  for (const std::u16string& drive : selection.names) {
    bool seen = std::any_of(unique.begin(), unique.end(),
                            [&](const std::u16string& kept) { return _wcsicmp(kept.c_str(), drive.c_str()) == 0; });
    if (!seen) unique.push_back(drive);
  }
  selection.names = std::move(unique);
}

}  // namespace

HRESULT ParseOldScheduleText(const std::u16string& text, OldScheduleOptions& options) {
  FormFields fields;
  fields.Decode(text);
  return ParseBase(fields, options);
}

HRESULT ParseOldScreenSaverText(const std::u16string& text, OldScheduleOptions& options) {
  FormFields fields;
  fields.Decode(text);
  if (HRESULT hr = ParseBase(fields, options); FAILED(hr)) return hr;
  return ParseInterval(fields, options);
}

HRESULT ParseOldFullAutoText(const std::u16string& text, OldScheduleOptions& options) {
  FormFields fields;
  fields.Decode(text);
  if (HRESULT hr = ParseBase(fields, options); FAILED(hr)) return hr;
  if (HRESULT hr = ParseInterval(fields, options); FAILED(hr)) return hr;
  const std::u16string* timeout = fields.Find(u"timeout");
  std::int32_t value = 0;
  if (!timeout || !ParseNumber(*timeout, value) || value == 0) return E_INVALIDARG;
  options.timeout = value;
  // This key is optional: without it the list in `options` stays as it was, but a key that yields
  // no name fails the parse.
  if (const std::u16string* processes = fields.Find(u"processes")) {
    std::vector<std::u16string> names = SplitText(*processes, u";,");
    if (names.empty()) return E_INVALIDARG;
    options.processes = std::move(names);
  }
  return S_OK;
}

// The bits move up by one place because the new method uses 1 for analyze: offline with sp, 1 | 4
// = 5, becomes 2 | 8 = 10.
DWORD MapOldMethod(DWORD old_bits) {
  DWORD method = 0;
  if (old_bits & 1) method |= ScheduleMethod_Offline;
  if (old_bits & 2) method |= ScheduleMethod_Defrag;
  if (old_bits & 4) method |= ScheduleMethod_Stratify;
  if (old_bits & 8) method |= ScheduleMethod_ConsolidateFreeSpace;
  return method ? method : ScheduleMethod_Analyze;
}

bool IsSpentOnceSchedule(const CSchedule& schedule) {
  if (schedule.items.size() != 1) return false;
  const CScheduleItem& item = schedule.items.begin()->second;
  return item.period == 0 && item.nextRun == 0;
}

std::u16string ConvertedData(std::int32_t kind, const OldScheduleOptions& options) {
  // The options parsed from 1.0 describe only the optimization, so the other three tasks are
  // switched off explicitly.
  auto fill = [&](CNqScheduleBase& tasks) {
    tasks.regCleaner.on = 0;
    tasks.freeSpace.on = 0;
    tasks.eraseTraces.on = 0;
    tasks.optimize.on = 1;
    tasks.optimize.volumes = options.volumes;
    tasks.optimize.method = MapOldMethod(options.method);
  };
  std::u16string text;
  if (kind == ScheduleKind_QuietWatch) {
    CNqFullAutoScheduleBase tasks;
    fill(tasks);
    tasks.interval = options.interval;
    tasks.timeout = options.timeout;
    tasks.processNames = options.processes;
    tasks.ToDataText(text);
  } else if (kind == ScheduleKind_ScreenSaver) {
    CNqScreenSaverScheduleBase tasks;
    fill(tasks);
    tasks.interval = options.interval;
    tasks.ToDataText(text);
  } else {
    CNqScheduleBase tasks;
    fill(tasks);
    tasks.ToDataText(text);
  }
  return text;
}

HRESULT MergeVolumeSchedule(CSchedule& existing, const CSchedule& converted) {
  // Name and kind are set before the data is parsed, so a failed parse returns with these two
  // changed and the data text untouched.
  existing.name = kMigratedScheduleName;
  existing.kind = std::max(existing.kind, converted.kind);
  CNqScheduleBase mine, theirs;
  if (HRESULT hr = mine.FromDataText(existing.data); FAILED(hr)) return hr;
  if (HRESULT hr = theirs.FromDataText(converted.data); FAILED(hr)) return hr;
  if (theirs.optimize.method == ScheduleMethod_Stratify) mine.optimize.method = ScheduleMethod_Stratify;
  // When the existing record already covers all drives, neither branch runs and its selection
  // stands. Otherwise C: merged with c: and D: gives C: and D:.
  if (theirs.optimize.volumes.mode == CVolumeSelection::kAllDrives) {
    mine.optimize.volumes = theirs.optimize.volumes;
  } else if (mine.optimize.volumes.mode != CVolumeSelection::kAllDrives) {
    mine.optimize.volumes.names.insert(mine.optimize.volumes.names.end(), theirs.optimize.volumes.names.begin(),
                                       theirs.optimize.volumes.names.end());
    RemoveDuplicateDrives(mine.optimize.volumes);
  }
  return mine.ToDataText(existing.data);
}
