// The home pane's health ratings: each area's statistics read from the
// agent, rated by HealthRating.h, stored in the home model and announced to
// the views.
#include "gui/core/HealthController.h"

#include "gui/clients/Nq2AgentInterface.h"
#include "gui/core/HealthRating.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/Numbers.h"

namespace {

// IView::HealthChanged masks: the overall rating and one area.
constexpr unsigned kOptimizationHealth = HealthOverall | HealthOptimization;
// An update always recomputes the overall rating as well as its own area, so each mask carries
// both bits.
constexpr unsigned kRegistryHealth = HealthOverall | HealthRegistry;
constexpr unsigned kFreeSpaceHealth = HealthOverall | HealthFreeSpace;
constexpr unsigned kTracesHealth = HealthOverall | HealthTraces;

// Copies the verdict and its text together, so the pane never shows a text that belongs to another
// rating.
void Store(PaneStatus& status, const AreaRating& rating) {
  status.health = rating.health;
  status.text = rating.text;
}

}  // namespace

// The host is kept by reference and must outlive the controller.
CHealthController::CHealthController(IHealthHost& host) : m_host(host) {}

CModelHome& CHealthController::Home() { return *m_host.ModelSet().Home(); }

// Asks the agent about the drives in the defragmenter model by name, but leaves out those listed
// in UnanalysedDrives, which is keyed by the same volume identifiers as the model.
void CHealthController::GetOptimizationHistory(double& file_fragmentation, double& free_space_fragmentation) {
  std::vector<std::u16string> names;
  for (const auto& [guid, drive] : m_host.ModelSet().Defrager()->drives)
    if (!m_host.UnanalysedDrives().contains(guid)) names.push_back(drive.Name);
  // A failed call sets both values to -1.0, whatever the agent may have written to one of them;
  // RateOptimization takes a negative as unknown.
  if (FAILED(m_host.Agent().GetOptimizationHistory(names, file_fragmentation, free_space_fragmentation))) {
    file_fragmentation = -1.0;
    free_space_fragmentation = -1.0;
  }
}

// On failure all nine counts become -1, so a partly filled set can't pass for a real total:
// RateRegistry calls the area undefined as soon as one count is negative.
void CHealthController::GetRegistryCleanerTotals(int& com, int& startup, int& shared_dlls, int& fonts, int& app_info,
                                                 int& file_extensions, int& shared_folders, int& help, int& mru_keys) {
  if (FAILED(m_host.Agent().GetRegistryCleanerTotals(com, startup, shared_dlls, fonts, app_info, file_extensions,
                                                     shared_folders, help, mru_keys)))
    com = startup = shared_dlls = fonts = app_info = file_extensions = shared_folders = help = mru_keys = -1;
}

void CHealthController::GetFreeSpaceTotals(double& total_size, double& free_space, double& recycle_bin,
                                           double& temp_files) {
  if (FAILED(m_host.Agent().GetFreeSpaceTotals(total_size, free_space, recycle_bin, temp_files)))
    total_size = free_space = recycle_bin = temp_files = -1.0;
}

void CHealthController::GetEraseTracesTotals(int& computer_history, int& computer_mru, int& browser_cache,
                                             int& browser_cookies, int& browser_history) {
  if (FAILED(m_host.Agent().GetEraseTracesTotals(computer_history, computer_mru, browser_cache, browser_cookies,
                                                 browser_history)))
    computer_history = computer_mru = browser_cache = browser_cookies = browser_history = -1;
}

void CHealthController::ComputeRegistryStatus() {
  std::array<std::int32_t, 9> counts{};
  GetRegistryCleanerTotals(counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], counts[6], counts[7],
                           counts[8]);
  Store(Home().registryStatus, RateRegistry(counts));
}

// RateFreeSpace finds its values by position, so the order here matters: the recycle bin must land
// in slot 2 and the temporary files in slot 3.
void CHealthController::ComputeFreeSpaceStatus() {
  std::array<double, 4> totals{};
  GetFreeSpaceTotals(totals[0], totals[1], totals[2], totals[3]);
  Store(Home().freeSpaceStatus, RateFreeSpace(totals));
}

void CHealthController::ComputeTracesStatus() {
  std::array<std::int32_t, 5> counts{};
  GetEraseTracesTotals(counts[0], counts[1], counts[2], counts[3], counts[4]);
  Store(Home().tracesStatus, RateTraces(counts));
}

void CHealthController::ComputeOptimizationStatus() {
  double file_fragmentation = -1.0;
  double free_space_fragmentation = -1.0;
  GetOptimizationHistory(file_fragmentation, free_space_fragmentation);
  std::vector<LeftOutDrive> left_out;
  const auto& drives = m_host.ModelSet().Defrager()->drives;
  // The left-out drives are listed for the rating's text. One that is no longer in the
  // defragmenter model has no name to show and is skipped.
  for (const auto& [volume, reason] : m_host.UnanalysedDrives()) {
    const auto drive = drives.find(volume);
    if (drive != drives.end()) left_out.push_back({drive->second.Name, reason});
  }
  Store(Home().optimizeStatus, RateOptimization(file_fragmentation, free_space_fragmentation, left_out));
}

// Works from the four stored ratings, so it must run after the area's own Compute step. Only the
// health is set; the overall text stays as it was.
void CHealthController::ComputeOverallStatus() {
  CModelHome& home = Home();
  home.overallStatus.health = RateOverall(home.registryStatus.health, home.freeSpaceStatus.health,
                                          home.tracesStatus.health, home.optimizeStatus.health);
}

void CHealthController::ComputeAllStatuses() {
  ComputeRegistryStatus();
  ComputeFreeSpaceStatus();
  ComputeTracesStatus();
  ComputeOptimizationStatus();
  ComputeOverallStatus();
}

// The leading :: picks the free function; without it the name would find this member and recurse
// without end.
QString CHealthController::FormatByteSize(double bytes) { return ::FormatByteSize(bytes); }

// The order counts: area, overall, then the broadcast, because the views read the model when they
// are told. The three updates below follow the same pattern.
void CHealthController::UpdateOptimizationHealth() {
  ComputeOptimizationStatus();
  ComputeOverallStatus();
  m_host.Broadcast(&IView::HealthChanged, kOptimizationHealth);
}

void CHealthController::UpdateRegistryHealth() {
  ComputeRegistryStatus();
  ComputeOverallStatus();
  m_host.Broadcast(&IView::HealthChanged, kRegistryHealth);
}

void CHealthController::UpdateFreeSpaceHealth() {
  ComputeFreeSpaceStatus();
  ComputeOverallStatus();
  m_host.Broadcast(&IView::HealthChanged, kFreeSpaceHealth);
}

void CHealthController::UpdateTracesHealth() {
  ComputeTracesStatus();
  ComputeOverallStatus();
  m_host.Broadcast(&IView::HealthChanged, kTracesHealth);
}

// Sends four broadcasts, each with an overall rating made from the areas stored so far. After the
// first, for example, optimisation is fresh while the other three still hold their earlier values;
// the overall rating is final only with the last.
void CHealthController::UpdateAllHealth() {
  // Through the interface, as a page would call them.
  IHealthController* controller = this;
  controller->UpdateOptimizationHealth();
  controller->UpdateRegistryHealth();
  controller->UpdateFreeSpaceHealth();
  controller->UpdateTracesHealth();
}
