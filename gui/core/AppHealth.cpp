// The home pane's health ratings: each area's statistics read through the
// application object, rated by HealthRating.h, stored in the home model and
// announced to the views.
#include "App.h"
#include "HealthRating.h"
#include "Numbers.h"

namespace {

// IView::HealthChanged masks: the overall rating and one area.
constexpr unsigned kOptimizationHealth = 3;
// Each mask is 1 for the overall rating plus a bit of its own for the area: 3 is 1 + 2, 5 is 1 +
// 4, 9 is 1 + 8 and 17 is 1 + 16.
constexpr unsigned kRegistryHealth = 5;
constexpr unsigned kFreeSpaceHealth = 9;
constexpr unsigned kTracesHealth = 17;

void Store(PaneStatus& status, const AreaRating& rating) {
  status.health = rating.health;
  status.text = rating.text;
}

}  // namespace

// RateRegistry gets the counts by position, in the parameter order of GetRegistryCleanerTotals, so
// a change of order there must be matched in the rating. All nine are -1 when the agent cannot be
// read.
void CApp::ComputeRegistryStatus() {
  std::array<std::int32_t, 9> counts{};
  GetRegistryCleanerTotals(counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], counts[6], counts[7],
                           counts[8]);
  Store(m_modelSet.Home()->registryStatus, RateRegistry(counts));
}

void CApp::ComputeFreeSpaceStatus() {
  std::array<double, 4> totals{};
  GetFreeSpaceTotals(totals[0], totals[1], totals[2], totals[3]);
  Store(m_modelSet.Home()->freeSpaceStatus, RateFreeSpace(totals));
}

void CApp::ComputeTracesStatus() {
  std::array<std::int32_t, 5> counts{};
  GetEraseTracesTotals(counts[0], counts[1], counts[2], counts[3], counts[4]);
  Store(m_modelSet.Home()->tracesStatus, RateTraces(counts));
}

void CApp::ComputeOptimizationStatus() {
  double file_fragmentation = -1.0;
  double free_space_fragmentation = -1.0;
  GetOptimizationHistory(file_fragmentation, free_space_fragmentation);
  std::vector<LeftOutDrive> left_out;
  const auto& drives = m_modelSet.Defrager()->drives;
  for (const auto& [volume, reason] : m_optimize.UnanalysedDrives()) {
    // The name to show comes from the defrager model, so a volume the model does not know is left
    // out.
    const auto drive = drives.find(volume);
    if (drive != drives.end()) left_out.push_back({drive->second.name, reason});
  }
  Store(m_modelSet.Home()->optimizeStatus, RateOptimization(file_fragmentation, free_space_fragmentation, left_out));
}

// Combines the four stored ratings without reading them again, so the areas must be computed
// first. Only the health is written; the overall text is not touched here.
void CApp::ComputeOverallStatus() {
  CModelHome& home = *m_modelSet.Home();
  home.overallStatus.health = RateOverall(home.registryStatus.health, home.freeSpaceStatus.health,
                                          home.tracesStatus.health, home.optimizeStatus.health);
}

// Fills the model without telling the views. The overall rating has to come last, since it is
// built from the other four.
void CApp::ComputeAllStatuses() {
  ComputeRegistryStatus();
  ComputeFreeSpaceStatus();
  ComputeTracesStatus();
  ComputeOptimizationStatus();
  ComputeOverallStatus();
}

// The leading :: picks the free function; without it the method would call itself without end.
QString CApp::FormatByteSize(double bytes) { return ::FormatByteSize(bytes); }

// The area, then the overall rating, then the broadcast: views that read the model when called
// find both values new. The other three updates keep the same order.
void CApp::UpdateOptimizationHealth() {
  ComputeOptimizationStatus();
  ComputeOverallStatus();
  Broadcast(&IView::HealthChanged, kOptimizationHealth);
}

void CApp::UpdateRegistryHealth() {
  ComputeRegistryStatus();
  ComputeOverallStatus();
  Broadcast(&IView::HealthChanged, kRegistryHealth);
}

void CApp::UpdateFreeSpaceHealth() {
  ComputeFreeSpaceStatus();
  ComputeOverallStatus();
  Broadcast(&IView::HealthChanged, kFreeSpaceHealth);
}

void CApp::UpdateTracesHealth() {
  ComputeTracesStatus();
  ComputeOverallStatus();
  Broadcast(&IView::HealthChanged, kTracesHealth);
}

void CApp::UpdateAllHealth() {
  // Through the interface, as a page would call them.
  IController* controller = this;
  controller->UpdateOptimizationHealth();
  controller->UpdateRegistryHealth();
  controller->UpdateFreeSpaceHealth();
  controller->UpdateTracesHealth();
}
