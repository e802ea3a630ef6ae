// The agent's policy and config.ini imports (see KvAgentGP.h).
#include "agent/data/KvAgentGP.h"

#include <cstdlib>
#include <ctime>

#include "agent/data/VolumeList.h"
#include "common/policy/ConfigIniOnce.h"
#include "common/policy/PolicyValues.h"
#include "common/text/StringSplit.h"
#include "win/policy.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

// Periods and maximum durations are handed to the scheduler in seconds, while the sources give
// hours, days or weeks.
constexpr LONG kSecondsPerHour = 3600;
constexpr LONG kSecondsPerDay = 86400;
constexpr LONG kSecondsPerWeek = 604800;
constexpr std::int32_t kAutoUpdateKind = 301;
constexpr std::int32_t kAnalysisKind = 401;
constexpr std::int32_t kOnceKind = 501, kDaysKind = 502, kWeeksKind = 503;
constexpr std::int32_t kScreenSaverKind = 504, kQuietWatchKind = 505;
constexpr char16_t kAllDrives[] = u"ALLDRIVES";

// Letter case is ignored, so a stored definition that differs from the new one just in case counts
// as unchanged.
bool SameText(const std::u16string& a, const std::u16string& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// The time text without its seconds: everything from the last colon
// dropped. False when there is no colon.
bool DropSeconds(std::u16string& time) {
  // The text has to carry seconds: "23:00:00" becomes "23:00", but "23:00" would become "23".
  const size_t colon = time.rfind(u':');
  if (colon == std::u16string::npos) return false;
  time.resize(colon);
  return true;
}

std::u16string DecimalText(long long value) {
  std::u16string text;
  for (char c : std::to_string(value)) text += static_cast<char16_t>(c);
  return text;
}

// The auto-update schedule: kind 301, one item "AutoUpdate" on the start's
// day, the online pass only.
ImportedSchedule AutoUpdateSchedule(LONG owner, DATE start, LONG period) {
  ImportedSchedule schedule;
  schedule.name = kAutoUpdateSchedule;
  schedule.owner = owner;
  schedule.kind = kAutoUpdateKind;
  schedule.hasItems = true;
  schedule.itemName = kAutoUpdateItem;
  schedule.perDay = true;
  // The single day is the start's own weekday, so the caller must move the start to the wanted day
  // beforehand. With one day in the set, WriteImportedSchedule keeps the item name without a
  // number.
  schedule.days = {WeekdayOf(start)};
  schedule.start = start;
  schedule.period = period;
  schedule.online = true;
  return schedule;
}

// The first of the starts the writer gives a schedule's day items.
DATE EarliestItemStart(DATE start, const std::set<std::int32_t>& days) {
  // Zero stands for "none yet" and is also the result for an empty set. The lowest day number need
  // not give the earliest date, so all the days are compared, using the same StepToWeekday as the
  // writer so that the dates can be matched exactly.
  DATE earliest = 0;
  for (std::int32_t day : days) {
    const DATE item = StepToWeekday(start, day);
    if (earliest == 0 || item < earliest) earliest = item;
  }
  return earliest;
}

// A day number outside 1 .. 7 names no day and is taken as 0.
std::int32_t ValidDay(std::int64_t day) { return day >= 1 && day <= 7 ? static_cast<std::int32_t>(day) : 0; }

}  // namespace

// The path is just kept here; the file is opened when ImportConfigIniOnce reaches ReadConfigIni.
CKvAgentGP::CKvAgentGP(IAgentImportSink& sink, std::u16string config_ini)
    : m_sink(sink), m_configIni(std::move(config_ini)) {}

// A non-zero argument holds the machine policy section during the import, so that policy is not
// being updated while it is read. If the section cannot be entered the import still runs, and
// there is then nothing to leave.
void CKvAgentGP::ApplyMachinePolicy(int enter_critical_section) {
  HANDLE section = enter_critical_section ? EnterCriticalPolicySection(TRUE) : nullptr;
  ImportPolicy();
  if (section) LeaveCriticalPolicySection(section);
}

// ---------------------------------------------------------------- policy

void CKvAgentGP::ImportPolicy() {
  // Two routes run side by side: schedules go to the sink while the values are being read, and
  // everything else gathers in this record for the single Apply at the end.
  ImportedSettings settings;
  win::UniqueKey key;
  // A policy key that cannot be opened does not end the import. The schedule loops below still run
  // with a null key, which puts each of the eight policy schedule names on the deletion list,
  // while the other settings stay unset.
  const bool open = key.Open(HKEY_LOCAL_MACHINE, kAgentPolicyKey, KEY_QUERY_VALUE) == ERROR_SUCCESS;
  if (open) {
    DWORD value = 0;
    // The update address and the install option count only when AUAutomaticCheck is present;
    // without it neither is looked at.
    if (ReadPolicyDword(key.Get(), u"AUAutomaticCheck", value)) {
      settings.AutoCheck = value == 1;
      std::u16string url;
      if (ReadPolicyString(key.Get(), u"AUURL", url)) settings.UpdateUrl = url;
      DWORD option = 0;
      if (ReadPolicyDword(key.Get(), u"AUInstallOption", option))
        settings.UpdateInstallOption = static_cast<std::int32_t>(option);
    }
    if (ReadPolicyDword(key.Get(), u"RunMissedSchedules", value)) settings.RunMissedAtStart = value != 0;
    if (ReadPolicyDword(key.Get(), u"WakeComputerFromHibernation", value)) settings.WakeComputer = value != 0;
    // The value names count from 1 and the array from 0: GPFileGroupName3 and
    // GPFileGroupExtensions3 fill entry 2. A group with one of its two values missing is left out
    // altogether.
    for (int n = 1; n <= 5; ++n) {
      std::u16string name, masks;
      if (ReadPolicyString(key.Get(), AppendNumber(u"GPFileGroupName", n).c_str(), name) &&
          ReadPolicyString(key.Get(), AppendNumber(u"GPFileGroupExtensions", n).c_str(), masks))
        settings.FileGroups[static_cast<size_t>(n - 1)] = ImportedSettings::FileGroup{name, masks};
    }
    ImportAutoUpdatePolicy(key.Get(), settings);
  }
  for (int n = 1; n <= 4; ++n)
    ImportPolicySchedule(open ? key.Get() : nullptr, AppendNumber(u"GP OneTime Schedule ", n), false, settings);
  for (int n = 1; n <= 4; ++n)
    ImportPolicySchedule(open ? key.Get() : nullptr, AppendNumber(u"GP Schedule ", n), true, settings);
  if (open) {
    DWORD enable = 0, port = 0;
    // The port is read only beside ManageViaTCPIPEnable, so a lone ManageOnPort changes nothing.
    if (ReadPolicyDword(key.Get(), u"ManageViaTCPIPEnable", enable)) {
      settings.ManageViaTcpIp = enable != 0;
      if (ReadPolicyDword(key.Get(), u"ManageOnPort", port)) settings.ConsolePort = static_cast<std::int32_t>(port);
    }
  }
  // This has to come last: the enabled and disabled states recorded above are meant for schedules
  // that the steps before may only just have written.
  m_sink.Apply(settings);
}

// Works down the values in order and returns at the first one missing. The state recorded for the
// kind survives such an early return, but no schedule is written.
void CKvAgentGP::ImportAutoUpdatePolicy(HKEY key, ImportedSettings& settings) {
  DWORD check = 0, frequency = 0, hour = 0, day = 0;
  if (!ReadPolicyDword(key, u"AUAutomaticCheck", check)) return;
  // The state is recorded for the kind, not for a name, so ApplyImportedSettings sets it on all
  // the schedules of kind 301, including any that policy did not make.
  settings.KindStates.emplace_back(kAutoUpdateKind, check == 0);
  if (check == 0 || !ReadPolicyDword(key, u"AUFrequency", frequency)) return;
  const std::u16string date = TodayText();
  if (!ReadPolicyDword(key, u"TimeToRun", hour)) return;
  const std::u16string time = DecimalText(hour) + u":00";
  if (!ReadPolicyDword(key, u"DayOfWeek", day)) return;
  DATE start = 0;
  if (FAILED(ParseDateTime(date, time, start))) return;
  // Day 0 means no fixed day: rand() % 7 adds 0 to 6 days, so the start falls on today or one of
  // the six days after it.
  if (day != 0) {
    start = StepToWeekday(start, ValidDay(day));
  } else {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    start += std::rand() % 7;
  }
  const LONG period = static_cast<LONG>(frequency * kSecondsPerWeek);
  ExistingAutoUpdate existing;
  const bool exists = SUCCEEDED(m_sink.ReadExistingAutoUpdate(existing));
  // With a random day the new start says nothing about the stored one, so only the period is
  // compared. Comparing the start as well would keep moving the schedule to another random day on
  // later imports.
  const bool same = exists && existing.period == period && (day == 0 || existing.start == start);
  // A disabled schedule is written anew even when its timing matches.
  if (!exists || existing.disabled || !same) m_sink.WriteSchedule(AutoUpdateSchedule(kOwnerPolicy, start, period));
}

// There are three outcomes. A schedule missing from policy is listed for deletion; a disabled or
// incomplete one has just its state recorded; a complete one is compared with what the scheduler
// holds and written when it differs. All values are read before the write, so a missing one never
// leaves a half-filled schedule behind.
void CKvAgentGP::ImportPolicySchedule(HKEY key, const std::u16string& name, bool weekly, ImportedSettings& settings) {
  win::UniqueKey subkey;
  DWORD enabled = 0;
  if (!key || subkey.Open(key, name.c_str(), KEY_QUERY_VALUE) != ERROR_SUCCESS ||
      !ReadPolicyDword(subkey.Get(), u"ScheduleEnabled", enabled)) {
    settings.SchedulesToDelete.push_back(name);
    return;
  }
  // Recorded before the remaining values are read, so a schedule already in the scheduler is
  // switched on or off even if the rest of its policy is incomplete.
  settings.ScheduleStates.emplace_back(name, enabled == 0);
  if (enabled == 0) return;
  const HKEY k = subkey.Get();

  DWORD all = 0;
  if (!ReadPolicyDword(k, u"AllDrives", all)) return;
  // All drives is the fallback as well: a DriveLetters text that normalises to nothing keeps
  // ALLDRIVES, whereas a missing DriveLetters value ends the import of this schedule.
  std::u16string drives = kAllDrives;
  if (all == 0) {
    std::u16string letters;
    if (!ReadPolicyString(k, u"DriveLetters", letters)) return;
    const std::u16string normalised = NormalizeVolumeList(letters);
    if (!normalised.empty()) drives = normalised;
  }
  std::set<std::int32_t> days;
  if (weekly) {
    // All seven day values must be present, each under its English day name; zero leaves the day
    // out, while a missing value gives the schedule up.
    for (std::int32_t d = 1; d <= 7; ++d) {
      DWORD on = 0;
      if (!ReadPolicyDword(k, DayName(d).c_str(), on)) return;
      if (on != 0) days.insert(d);
    }
  }
  std::u16string date, time;
  if (!ReadPolicyString(k, u"ScheduleStartDate", date) || !ReadPolicyString(k, u"ScheduleStartTime", time) ||
      !DropSeconds(time))
    return;
  DATE start = 0;
  if (FAILED(ParseDateTime(date, time, start))) return;
  DWORD max_hours = 0, frequency = 0;
  if (!ReadPolicyDword(k, u"ScheduleMaxDuration", max_hours)) return;
  if (weekly && !ReadPolicyDword(k, u"ScheduleFrequency", frequency)) return;
  DWORD strategy = 0, series = 0, online = 0, dirs = 0, sys = 0, page = 0, shut_down = 0;
  if (!ReadPolicyDword(k, u"ScheduleDrivesDefragSettings", strategy) ||
      !ReadPolicyDword(k, u"ScheduleRunDrivesInSeries", series) ||
      !ReadPolicyDword(k, u"ScheduleDefragmentOnline", online) ||
      !ReadPolicyDword(k, u"ScheduleDefragmentOfflineOverrideDir", dirs) ||
      !ReadPolicyDword(k, u"ScheduleDefragmentOfflineOverrideSys", sys) ||
      !ReadPolicyDword(k, u"ScheduleDefragmentOfflineOverridePage", page) ||
      !ReadPolicyDword(k, u"ShutdownAfterCompletion", shut_down))
    return;

  // Policy has no separate switch for the boot-time pass: any of the three parts set to 1 turns it
  // on. With only the page file at 1, online 1 and strategy 0, Methods becomes 1 | 4 = 5 and
  // BootTimeParts becomes 4.
  const bool boot_time = dirs == 1 || sys == 1 || page == 1;
  ImportedOptimizeData data;
  if (FAILED(data.Drives.Parse(drives))) return;
  data.DriveOrder = DriveOrderFromSeries(static_cast<std::int32_t>(series));
  data.Methods = MethodsFrom(static_cast<std::int32_t>(online), boot_time ? 1 : 0, static_cast<std::int32_t>(strategy));
  data.BootTimeParts = BootTimePartsFrom(static_cast<std::int32_t>(dirs), static_cast<std::int32_t>(sys),
                                         static_cast<std::int32_t>(page));

  ImportedSchedule schedule;
  schedule.name = name;
  schedule.owner = kOwnerPolicy;
  schedule.kind = weekly ? kWeeksKind : kOnceKind;
  // The run form is needed here because the comparisons below set it against the text the
  // scheduler returns.
  schedule.data = RunDefinitionText(data);
  schedule.hasItems = true;
  schedule.start = start;
  schedule.maxDuration = static_cast<LONG>(max_hours * kSecondsPerHour);
  schedule.online = online == 1;
  // The flag repeats what is in the definition text because the writer does not parse that text:
  // bootTime and online decide which items it adds and with which flags.
  schedule.bootTime = boot_time;
  schedule.shutDown = shut_down == 1;

  // The same schedule is not written again (its run history stays).
  bool exists = false, same = false;
  if (!weekly) {
    // The item name must be set before the lookup, which uses it to find the stored item.
    schedule.itemName = u"Once";
    ExistingSchedule existing;
    exists = SUCCEEDED(m_sink.ReadExistingSchedule(name, schedule.itemName, existing));
    same = exists && SameText(existing.data, schedule.data) && existing.maxDuration == schedule.maxDuration &&
           existing.start == start;
  } else {
    // With dayNamedItems set, the writer names the items "Sunday" to "Saturday" in place of this
    // name, and the lookup below relies on exactly those names.
    schedule.itemName = u"Weekly Item";
    schedule.perDay = true;
    schedule.dayNamedItems = true;
    schedule.days = days;
    schedule.period = static_cast<LONG>(frequency * kSecondsPerWeek);
    std::set<std::int32_t> found;
    ExistingSchedule last;
    DATE earliest = 0;
    // Rebuilds the stored weekly schedule by asking for an item under each day name. Days that
    // fail are simply absent from `found`, and `last` ends up as the item of the highest day
    // found. One item is enough for the text, duration and period, since the writer gives the day
    // items of a schedule the same values.
    for (std::int32_t d = 1; d <= 7; ++d) {
      ExistingSchedule existing;
      if (FAILED(m_sink.ReadExistingSchedule(name, DayName(d), existing))) continue;
      // This must stay ahead of the insert: an empty set marks the first item found. With the
      // insert first, `earliest` would remain 0 and the comparison of starts would fail.
      if (found.empty() || existing.start < earliest) earliest = existing.start;
      found.insert(d);
      last = existing;
    }
    exists = !found.empty();
    // The day set and the earliest start together stand for the timing, so the starts of the
    // single items are not compared one by one.
    same = exists && SameText(last.data, schedule.data) && last.maxDuration == schedule.maxDuration &&
           last.period == schedule.period && found == days && earliest == EarliestItemStart(start, days);
  }
  if (!exists || !same) m_sink.WriteSchedule(schedule);
}

// ---------------------------------------------------------------- config.ini

HRESULT CKvAgentGP::ImportConfigIniOnce() {
  // ReadConfigIni reports no failure, so when the file cannot be loaded Apply receives an empty
  // record and the step ends normally.
  return RunConfigIniImportOnce(kConfigIniAgentCompleted, [this] {
    ImportedSettings settings;
    ReadConfigIni(settings);
    m_sink.Apply(settings);
    // The file is never changed: whoever placed the password there should
    // know it stays readable in it.
    if (settings.ProxyPassword)
      m_sink.LogWarning(u"The configuration file \"" + m_configIni +
                        u"\" holds a proxy password; it was imported and should be removed from the file.");
  });
}

void CKvAgentGP::ReadConfigIni(ImportedSettings& settings) {
  CConfigIni ini;
  if (ini.Load(m_configIni) != ERROR_SUCCESS) return;
  ReadIniAutoUpdate(ini, settings);
  ReadIniSchedules(ini, settings);
  bool found = false;
  if (ini.HasSection("AdvancedSettings")) {
    DWORD value = ini.GetNumber("AdvancedSettings", "RunMissedSchedulesWhenComputerStarts", &found);
    if (found) settings.RunMissedAtStart = value != 0;
    value = ini.GetNumber("AdvancedSettings", "WakeComputerFromHibernateToRunSchedule", &found);
    if (found) settings.WakeComputer = value != 0;
  }
  if (ini.HasSection("ManageFromConsole")) {
    // Port 0 switches the console server off. A port from 10 to 65535 is passed on. Another
    // number, such as 5, leaves ManageViaTcpIp true without a port, and ApplyImportedSettings then
    // stops the server.
    const auto port = static_cast<std::int32_t>(ini.GetNumber("ManageFromConsole", "ManageOnPort", &found));
    if (found) {
      settings.ManageViaTcpIp = port != 0;
      if (port >= 10 && port <= 65535) settings.ConsolePort = port;
    }
  }
}

// Records the update settings, then writes the weekly auto-update schedule itself. The schedule
// does not depend on the settings found: missing timing values are replaced by one week, a random
// day and a random hour.
void CKvAgentGP::ReadIniAutoUpdate(const CConfigIni& ini, ImportedSettings& settings) {
  const std::string section = "AutoUpdate";
  if (!ini.HasSection(section)) return;
  bool found = false;
  const auto option = static_cast<std::int32_t>(ini.GetNumber(section, "InstallOption", &found));
  if (found) {
    // The file counts install options one higher than policy does. Option 1 is stored as 0 and
    // ends as install flag 1 + 4 = 5; option 2 is stored as 1 and ends as 1 + 2 = 3. Option 3
    // stores no install option and turns the automatic check off, which sets the flag to 0.
    if (option < 3) settings.UpdateInstallOption = option - 1;
    settings.AutoCheck = option != 3;
  }
  const auto text = [&](const char* key) { return ini.GetString(section, key); };
  // An empty value counts as not given, so a key left blank in the file does not clear the agent's
  // setting.
  if (!text("Url").empty()) settings.UpdateUrl = text("Url");
  if (!text("FtpProxyServer").empty()) settings.ProxyServer = text("FtpProxyServer");
  // The name and password are taken only as a pair, and ApplyImportedSettings passes them on only
  // when a proxy server was found too.
  if (!text("Username").empty() && !text("Password").empty()) {
    settings.ProxyUserName = text("Username");
    settings.ProxyPassword = text("Password");
  }
  if (!text("VersionIniFileName").empty()) settings.VersionFileName = text("VersionIniFileName");

  std::int64_t weeks = static_cast<std::int32_t>(ini.GetNumber(section, "Frequency", &found));
  if (!found) weeks = 1;
  std::int64_t day = static_cast<std::int32_t>(ini.GetNumber(section, "DayOfTheWeek", &found));
  if (!found || day == 0) day = std::rand();
  // Maps the day into the week: 7 stays 7 and 8 becomes 1. A negative number can miss the range:
  // -8 gives -2 + 1 = -1, which ValidDay turns into 0. The 64-bit type keeps the addition from
  // overflowing on a large random number.
  day = ((day + 6) % 7) + 1;  // the remainder takes the dividend's sign
  std::int64_t hour = static_cast<std::int32_t>(ini.GetNumber(section, "Time", &found));
  if (!found) hour = std::rand() % 24;
  DATE start = 0;
  if (FAILED(ParseDateTime(TodayText(), DecimalText(hour) + u":00", start))) return;
  start = StepToWeekday(start, ValidDay(day));
  m_sink.WriteSchedule(AutoUpdateSchedule(kOwnerConfigFile, start, static_cast<LONG>(weeks * kSecondsPerWeek)));
}

void CKvAgentGP::ReadIniSchedules(const CConfigIni& ini, ImportedSettings&) {
  if (!ini.HasSection("Schedules")) return;
  bool found = false;
  const auto count = static_cast<std::int32_t>(ini.GetNumber("Schedules", "NumberOfSchedules", &found));
  // `found` still refers to NumberOfSchedules, as the helpers below use a flag of their own;
  // without that key no section is read. A gap in the numbering is skipped and does not end the
  // loop.
  for (std::int32_t i = 1; found && i <= count; ++i) {
    std::string section = "Schedule" + std::to_string(i);
    if (!ini.HasSection(section)) continue;
    auto number = [&](const char* key, std::int32_t fallback) {
      bool present = false;
      const auto value = static_cast<std::int32_t>(ini.GetNumber(section, key, &present));
      return present ? value : fallback;
    };
    // For a key marked empty_is_default a blank value means the fallback, as for the volumes and
    // the start. For the others it stays blank, so an empty DayOfTheWeek does not turn into "1".
    auto text = [&](const char* key, const std::u16string& fallback, bool empty_is_default) {
      bool present = false;
      const std::u16string value = ini.GetString(section, key, &present);
      return !present || (empty_is_default && value.empty()) ? fallback : value;
    };
    const std::u16string name = text("ScheduleName", u"", false);
    if (name.empty()) continue;
    const std::u16string volumes = NormalizeVolumeList(text("VolumeList", kAllDrives, true));
    const std::int32_t series = number("Series", 1), online = number("Online", 1), offline = number("Offline", 0);
    const std::int32_t strategy = number("DefragStrategy", 0), override_parts = number("OverrideDriveProperties", 0);
    std::int32_t dirs = 0, sys = 0, page = 0;
    // The parts are looked at only when the override is on. Comparing with 0 reduces any other
    // number to 1, the one value BootTimePartsFrom accepts.
    if (override_parts != 0) {
      dirs = number("OfflineDefragDirectories", 0) != 0;
      sys = number("OfflineDefragSystemFiles", 0) != 0;
      page = number("OfflineDefragPagefile", 0) != 0;
    }
    const std::int32_t type = number("Type", 2), frequency = number("Frequency", 1);
    std::u16string time = text("StartTime", u"23:00:00", true);
    const std::u16string date = text("StartDate", TodayText(), true);
    const std::int32_t max_hours = number("MaxDuration", 0);
    const std::u16string day_list = text("DayOfTheWeek", u"1", false);
    const std::int32_t interval = number("ScheduleInterval", 5), timeout = number("ActivityTimeout", 5);
    std::vector<std::u16string> processes;
    StringSplit(text("ImportantProcesses", u"", false), processes, u",");

    ImportedSchedule schedule;
    schedule.name = name;
    schedule.owner = kOwnerConfigFile;
    // Types 1 to 3 are the timed runs: once, every so many days, every so many weeks. Each
    // `continue` below drops just this section, as nothing has been written for it yet.
    if (type >= 1 && type <= 3) {
      DATE start = 0;
      // The start is parsed only for the types that use it, so a malformed time does not cost a
      // screen saver or idle schedule.
      if (!DropSeconds(time) || FAILED(ParseDateTime(date, time, start))) continue;
      ImportedOptimizeData data;
      if (FAILED(data.Drives.Parse(volumes))) continue;
      data.DriveOrder = DriveOrderFromSeries(series);
      data.Methods = MethodsFrom(online, offline, strategy);
      data.BootTimeParts = BootTimePartsFrom(dirs, sys, page);
      schedule.data = RunDefinitionText(data);
      schedule.hasItems = true;
      schedule.itemName = u"Item";
      schedule.start = start;
      schedule.maxDuration = max_hours * kSecondsPerHour;
      schedule.online = online == 1;
      // Unlike in policy, the boot-time pass follows the Offline key alone, whatever parts are
      // set. The test for exactly 1 matches the one in MethodsFrom, so the items and the
      // definition text agree.
      schedule.bootTime = offline == 1;
      schedule.kind = type == 1 ? kOnceKind : type == 2 ? kDaysKind : kWeeksKind;
      if (type == 2) {
        // The limit of 31 days gives at most 2,678,400 seconds, and the 52 weeks below at most
        // 31,449,600; both fit a LONG.
        if (frequency < 1 || frequency > 31) continue;
        schedule.period = frequency * kSecondsPerDay;
      } else if (type == 3) {
        if (frequency < 1 || frequency > 52) continue;
        schedule.days = ParseWeekdays(day_list);
        if (schedule.days.empty()) continue;
        // With two or more days the writer adds the day number, so days 2 and 4 give "Items2" and
        // "Items4"; a single day keeps "Items".
        schedule.itemName = u"Items";
        schedule.perDay = true;
        schedule.period = frequency * kSecondsPerWeek;
      }
    } else if (type == 4 || type == 5) {
      // The online pass is forced on, the boot-time pass off.
      const std::uint32_t methods = MethodsFrom(1, 0, strategy);
      // Neither type sets hasItems, so the writer stops after creating the schedule. A strategy
      // other than 0, 1 or 2 leaves no method bits, which RunMethods turns into an analysis.
      if (type == 4) {
        ImportedScreenSaverData data;
        if (FAILED(data.Drives.Parse(volumes))) continue;
        data.DriveOrder = DriveOrderFromSeries(series);
        data.Methods = methods;
        data.Interval = interval;
        schedule.data = RunDefinitionText(data);
        schedule.kind = kScreenSaverKind;
      } else {
        ImportedIdleData data;
        // A failure here ends the reading of the remaining sections.
        if (FAILED(data.Drives.Parse(volumes))) break;
        // Series value 1 gives drive order 0, one drive after another; the section's own Series
        // key is not used for this type.
        data.DriveOrder = DriveOrderFromSeries(1);
        data.Methods = methods;
        data.Interval = interval;
        data.Timeout = timeout;
        data.Processes = processes;
        schedule.data = RunDefinitionText(data);
        schedule.kind = kQuietWatchKind;
      }
    } else if (type == 6) {
      DATE start = 0;
      if (!DropSeconds(time) || FAILED(ParseDateTime(date, time, start))) continue;
      ImportedAnalyzeData data;
      data.Drives.Parse(volumes);  // no drives: all drives
      schedule.data = RunDefinitionText(data);
      schedule.kind = kAnalysisKind;
      schedule.hasItems = true;
      schedule.itemName = u"Item";
      schedule.start = start;
      schedule.period = frequency * kSecondsPerDay;
      schedule.maxDuration = max_hours * kSecondsPerHour;
    } else {
      continue;
    }
    // Under the rule of WriteImportedSchedule a later section with the same name replaces the
    // earlier one, since both have an import as their owner.
    m_sink.WriteSchedule(schedule);
  }
}
