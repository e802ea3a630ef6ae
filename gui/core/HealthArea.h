// IHealthController: what the home pane and the wizard's last page ask of
// the computer's health ratings. The application object hands the area's
// controller out; a test puts its own in place while it lives. Called on the
// GUI thread only. Each operation rates its area (or all four) again from
// the agent's statistics, stores the result in the home model and tells the
// views (IView::HealthChanged); the pages read the model.
#pragma once

class IHealthController {
 public:
  virtual ~IHealthController() = default;

  virtual void UpdateOptimizationHealth() = 0;
  virtual void UpdateRegistryHealth() = 0;
  virtual void UpdateFreeSpaceHealth() = 0;
  virtual void UpdateTracesHealth() = 0;
  // The four above in the order optimisation, registry, free space, traces,
  // each through this interface: the views hear of every area.
  virtual void UpdateAllHealth() = 0;
};
