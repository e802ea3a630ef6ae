// IView: how the controller tells the panes of the main window what
// changed. A pane implements it next to its Qt base class and registers
// with the application object; the controller calls one operation on every
// registered view after it changed a model, and each view reads what it
// needs from the models. Every operation has an empty default body, so a
// view overrides only what it cares about. Views never answer through this
// interface: they call the controller.
#pragma once

#include <cstdint>
#include <string>

#include "win/time.h"

// The main panes, one bit each; no other value names a pane.
enum TMainPane {
  MainPaneHome = 1,
  MainPaneOptimize = 2,
  MainPaneClean = 4,
  MainPaneRecycle = 8,
  MainPaneProtect = 16,
  MainPaneTweak = 32,
  MainPaneHelmsway = 64,
};

class IView {
 public:
  IView() = default;
  virtual ~IView() = default;

  // The area with this code (TMainPane) becomes current; a code no pane
  // knows is passed on unchanged.
  virtual void SetPane(int pane) { (void)pane; }
  // The section of the free-space or protect area changed.
  virtual void SectionChanged() {}
  // Health ratings were recomputed; `areas` is a mask (1 overall,
  // 2 optimisation, 4 registry, 8 free space, 16 traces).
  virtual void HealthChanged(unsigned areas) { (void)areas; }

  // Drive optimisation.
  virtual void UpdateDrive(unsigned flags, const std::u16string& volume) {
    (void)flags;
    (void)volume;
  }
  virtual void UpdateDriveMapBlocks(const std::u16string& volume, uint32_t kind, uint32_t first, uint32_t count) {
    (void)volume;
    (void)kind;
    (void)first;
    (void)count;
  }
  virtual void DriveMapDateChanged(const std::u16string& volume, DATE date) {
    (void)volume;
    (void)date;
  }
  virtual void OptimizeStarted(const std::u16string& volume) { (void)volume; }
  virtual void OptimizeStopped(const std::u16string& volume) { (void)volume; }
  virtual void OptimizeCompleted(const std::u16string& volume) { (void)volume; }
  virtual void OptimizeMultiFinished() {}
  virtual void DrivePropertiesClosed() {}

  // Registry cleaning; flags 0x2000 progress, all bits options.
  virtual void UpdateRegistry(unsigned flags) { (void)flags; }
  virtual void RegistryCleanStarted() {}
  virtual void RegistryAnalysisStarted() {}
  virtual void RegistryRestoreStarted() {}
  virtual void RegistryStopped() {}
  virtual void RegistryCompleted() {}
  virtual void RegistryOptionsChanged(unsigned flags) { (void)flags; }
  virtual void EnableRegistryFix(bool enable) { (void)enable; }

  // Free space, duplicates and the space explorer (sections 1, 2, 4).
  virtual void UpdateSpace(int section, unsigned flags) {
    (void)section;
    (void)flags;
  }
  virtual void SpaceStarted(int section) { (void)section; }
  virtual void SpaceStopped(int section) { (void)section; }
  virtual void SpaceAdviceReady(int section) { (void)section; }
  virtual void SpaceResultsReady(int section) { (void)section; }
  virtual void EnableSpaceFix(int section) { (void)section; }
  virtual void DisableSpaceFix(int section) { (void)section; }

  // Browser traces (section 8) and the shredder (15).
  virtual void UpdateProtect(unsigned flags, int section) {
    (void)flags;
    (void)section;
  }
  virtual void ProtectStarted(int mode, int section) {
    (void)mode;
    (void)section;
  }
  virtual void ProtectStopped(int section) { (void)section; }
  virtual void ProtectCompleted(int section) { (void)section; }
  virtual void TraceAdviceReady() {}
  virtual void EnableTraceErase(bool enable) { (void)enable; }
  virtual void EnableShredding(bool enable) { (void)enable; }

  virtual void ScheduleChanged() {}
  virtual void SkinChanged(int skin) { (void)skin; }

  // For the optimisation pages that follow a run's start; the controller
  // sends neither of these two, the pages refresh themselves.
  virtual void OnOptimizeProgress(const std::u16string& volume, double percent) {
    (void)volume;
    (void)percent;
  }
  virtual void RefreshOptimizeView() {}
};
