// The demo's client of the engine: a program of its own that talks to
// Nq2Engine.exe through COM like any client. It analyses a drive, then
// defragments it with a strategy, printing the run's progress texts, its
// status and the cluster map's changes as the engine's notifications
// arrive, a picture of the map after each run, and how long each run took.
// A run may take as long as it needs while it reports; the client gives up
// after 30 minutes without a word from the engine.
//
//   Nq2DemoClient.exe D: [stratify | defrag-only | consolidate | analyze]
//
// Exit code 0 when the runs ended with Status_Done at 100 (`analyze`: the
// analysis only).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "Nq2Engine.h"
#include "common/notify/EngineNotification.h"
#include "common/notify/NotificationSlot.h"
#include "engine/base/EngineClient.h"
#include "win/atl.h"
#include "win/text.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;
using Clock = std::chrono::steady_clock;

// The engine's map size (the drive manager prepares every run with this
// many cells).
constexpr std::uint32_t kMapCells = 3600;
constexpr std::uint32_t kFragmentedLook = 0xF0;

// One character per map cell: what the cell mostly holds.
char CellChar(std::uint8_t value) {
  if ((value & kFragmentedLook) == kFragmentedLook) return '#';
  static const char kLook[] = ".roRdMzsb.ux? ";  // nothing (free), kinds 1..13
  return value <= 13 ? kLook[value] : '?';
}

const char* StatusName(std::uint32_t status) {
  switch (status) {
    case Status_Idle:
      return "idle";
    case Status_Analyze:
      return "analysing";
    case Status_DefragOnline:
      return "defragmenting";
    case Status_Done:
      return "done";
    case Status_Stopped:
      return "stopped";
    default:
      return "busy";
  }
}

class CDemoRun {
 public:
  explicit CDemoRun(CNotificationSlot& slot) : m_slot(slot), m_map(kMapCells, ' ') {}

  // Reads the run's notifications until it has finished; the last status
  // and percent. `started`: when the run was asked for.
  bool Follow(const char* title, Clock::time_point started, std::uint32_t& status, double& percent) {
    std::printf("\n== %s\n", title);
    auto deadline = Clock::now() + kQuietLimit;
    m_changed = 0;
    m_lastStatusPercent = -100;
    m_lastMapLine = Clock::now();
    while (Clock::now() < deadline) {
      NotificationRecord record;
      if (!m_slot.Next(&record)) {
        FlushMapChanges(false);
        continue;
      }
      EngineNotification n;
      if (!DecodeEngineNotification(record, &n)) continue;
      deadline = Clock::now() + kQuietLimit;
      if (Show(n, status, percent)) {
        FlushMapChanges(true);
        std::printf("%s took %.3f s\n", title, std::chrono::duration<double>(Clock::now() - started).count());
        return true;
      }
    }
    std::printf("no word from the run for 30 minutes\n");
    return false;
  }

  void PrintMap() const {
    constexpr std::uint32_t kColumns = 100;
    std::printf(
        "cluster map (%u cells; r o R rarely/occasionally/recently modified, # fragmented, d folders, "
        "M MFT, z MFT zone, s system, . free, x unmovable):\n",
        kMapCells);
    for (std::uint32_t at = 0; at < kMapCells; at += kColumns)
      std::printf("  |%s|\n", m_map.substr(at, kColumns).c_str());
  }

 private:
  static constexpr auto kQuietLimit = std::chrono::minutes(30);

  // True at the run's end.
  bool Show(const EngineNotification& n, std::uint32_t& status, double& percent) {
    switch (n.type) {
      case kNotifyStatus:
        status = n.status;
        percent = n.percent;
        if (n.percent - m_lastStatusPercent >= 5 || n.status == Status_Done || n.status == Status_Stopped) {
          FlushMapChanges(true);
          std::printf("status: %s %.0f %%\n", StatusName(n.status), n.percent);
          m_lastStatusPercent = n.percent;
        }
        return false;
      case kNotifyProgress:
        if (!n.text.empty() && n.text != u" " && n.text != m_lastText)
          std::printf("progress: %s\n", win::ToUtf8(n.text).c_str());
        m_lastText = n.text;
        return false;
      case kNotifyPercent:
        std::printf("fragmented files: %.2f %%\n", n.percent);
        return false;
      case kNotifyMapBlocks:
        for (std::uint32_t i = n.first; i < n.first + n.count && i < kMapCells; ++i) {
          const char look = CellChar(n.value);
          if (m_map[i] != look) ++m_changed;
          m_map[i] = look;
        }
        m_low = std::min(m_low, n.first);
        m_high = std::max(m_high, n.first + n.count);
        return false;
      case kNotifyThresholdNotExceeded:
        std::printf("the fragmentation is below the drive's threshold: nothing to do\n");
        return false;
      case kNotifyOutOfFreeSpace:
        std::printf("the run ran out of free space\n");
        return false;
      case kNotifyStatisticsReady:
        std::printf("statistics received\n");
        return false;
      case kNotifyFinished:
        return true;
      default:
        return false;
    }
  }

  // The map's changes, at most four lines a second unless forced.
  void FlushMapChanges(bool force) {
    if (m_changed == 0 || (!force && Clock::now() - m_lastMapLine < std::chrono::milliseconds(250))) return;
    std::printf("map: %u cells changed between cells %u and %u: |%s|\n", m_changed, m_low, m_high,
                m_map.substr(m_low, std::min<std::uint32_t>(m_high - m_low, 60)).c_str());
    m_changed = 0;
    m_low = kMapCells;
    m_high = 0;
    m_lastMapLine = Clock::now();
  }

  CNotificationSlot& m_slot;
  std::string m_map;
  std::u16string m_lastText;
  double m_lastStatusPercent = -100;
  std::uint32_t m_changed = 0, m_low = kMapCells, m_high = 0;
  Clock::time_point m_lastMapLine;
};

bool ParseStrategy(const char* name, EDefragStrategy& strategy, const char*& title) {
  if (std::strcmp(name, "stratify") == 0) {
    strategy = DefragStrategy_Stratify;
    title = "Stratify";
  } else if (std::strcmp(name, "defrag-only") == 0) {
    strategy = DefragStrategy_DefragOnly;
    title = "defragment only";
  } else if (std::strcmp(name, "consolidate") == 0) {
    strategy = DefragStrategy_ConsolidateFreeSpace;
    title = "consolidate free space";
  } else if (std::strcmp(name, "analyze") == 0) {
    title = nullptr;  // the analysis alone
  } else {
    return false;
  }
  return true;
}

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "%s: 0x%08x\n", what, static_cast<unsigned>(hr));
  return 1;
}

int RunDemo(const std::u16string& letter, EDefragStrategy strategy, const char* strategy_title) {
  // A short read time-out lets the map lines come out while the run is quiet.
  CNotificationSlot slot(200);
  if (!slot.IsOpen()) return Fail("mailslot", HRESULT_FROM_WIN32(GetLastError()));
  const std::u16string& slot_id = slot.ConnectionId();
  CComPtr<IDriveManager> manager;
  HRESULT hr = CreateLocalDriveManager(manager);
  if (FAILED(hr)) return Fail("the engine's drive manager", hr);
  if (FAILED(hr = manager->Subscribe(CComBSTR(u""), CComBSTR(slot_id)))) return Fail("subscribe", hr);
  CComPtr<IDrive> drive;
  if (FAILED(hr = manager->GetDrive(CComBSTR(letter), &drive))) return Fail("drive", hr);
  CComBSTR label, file_system;
  ULONGLONG total = 0, free = 0;
  drive->get_VolumeName(&label);
  drive->get_FileSystem(&file_system);
  drive->get_NumTotalClusters(&total);
  drive->get_NumFreeClusters(&free);
  std::printf("drive %s: %s, label \"%s\", %llu clusters, %llu free\n", win::ToUtf8(letter).c_str(),
              win::ToUtf8(file_system.str()).c_str(), win::ToUtf8(label.str()).c_str(),
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(free));

  CDemoRun run(slot);
  std::uint32_t analysed = 0, defragmented = 0;
  double analysed_percent = 0, defragmented_percent = 0;
  auto started = Clock::now();
  if (FAILED(hr = manager->Analyze(drive, ePriorityManual))) return Fail("analyse", hr);
  if (!run.Follow("analysis", started, analysed, analysed_percent)) return 1;
  run.PrintMap();
  if (!strategy_title) {
    manager->UnSubscribe(CComBSTR(u""), CComBSTR(slot_id));
    std::printf("\nanalysis %s %.0f %%\n", StatusName(analysed), analysed_percent);
    return analysed == Status_Done && analysed_percent == 100 ? 0 : 1;
  }
  started = Clock::now();
  if (FAILED(hr = manager->DefragOnline(drive, strategy, ePriorityManual))) return Fail("defragment", hr);
  if (!run.Follow(strategy_title, started, defragmented, defragmented_percent)) return 1;
  run.PrintMap();
  manager->UnSubscribe(CComBSTR(u""), CComBSTR(slot_id));
  const bool done =
      analysed == Status_Done && analysed_percent == 100 && defragmented == Status_Done && defragmented_percent == 100;
  std::printf("\nanalysis %s %.0f %%, %s %s %.0f %%\n", StatusName(analysed), analysed_percent, strategy_title,
              StatusName(defragmented), defragmented_percent);
  return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  EDefragStrategy strategy = DefragStrategy_Stratify;
  const char* title = "Stratify";
  if (argc < 2 || argc > 3 || (argc == 3 && !ParseStrategy(argv[2], strategy, title))) {
    std::fprintf(stderr, "usage: %s DRIVE: [stratify | defrag-only | consolidate | analyze]\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const int result = RunDemo(win::FromUtf8(argv[1]), strategy, title);
  CoUninitialize();
  return result;
}
