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

// Sections of the free-space area (1, 2, 4) and of the protect area (8,
// 15); the protect codes double as the tray's pane codes.
enum ESection : int {
  SectionTempFiles = 1,  // temporary files and the recycle bin
  SectionDuplicates = 2,
  SectionSpaceExplorer = 4,
  SectionTraces = 8,  // browser traces
  SectionShredder = 15,
};

// The ratings HealthChanged names, a mask: the overall rating is sent
// together with the area whose rating changed.
enum EHealthArea : unsigned {
  HealthOverall = 1,
  HealthOptimization = 2,
  HealthRegistry = 4,
  HealthFreeSpace = 8,
  HealthTraces = 16,
};

// What changed about a drive (UpdateDrive); each view acts on the bits it
// knows. The low bits are the drive table's columns to draw again.
enum EDriveUpdate : unsigned {
  DriveStatusColumn = 0x4,
  DriveRunFinished = 0x10,  // second update after a run ended: its next run
  DriveFragmentationChanged = 0x40,
  DriveMapChanged = 0x80,  // the found file or the map's colours
  DriveRowChanged = 0x2000,
  DriveStatusTextChanged = DriveRowChanged | DriveStatusColumn,  // sent with DriveStatusChanged
  DriveStatusChanged = 0x4000,
  DriveSelectionChanged = 0x40000,
  DriveMessageChanged = 0x80000,
  DriveStatisticsChanged = 0x100000,
  DriveRunCompleted = DriveStatisticsChanged | DriveStatusChanged,  // first update after a run ended
  DriveRunCutShort = DriveStatisticsChanged | DriveMessageChanged,  // threshold not exceeded, or too little free space
  DriveListChanged = 0xFFFFFFFF,                                    // added, removed or made the current drive
};

// What changed in the registry cleaner's model (UpdateRegistry,
// RegistryOptionsChanged).
enum ERegistryChange : unsigned {
  RegistryProgressChanged = 0x2000,
  RegistryAllOptionsChanged = 0xFFFFFFFF,
};

// What changed in a free-space section's model (UpdateSpace).
enum ESpaceChange : unsigned {
  SpaceProgressChanged = 0x2000,
  SpaceSelectionChanged = 0x20000,   // drives or search folders
  SpaceCategoriesChanged = 0x40000,  // the duplicates' file categories
  SpaceOptionsChanged = 0xFFF00000,
  SpaceDrivesChanged = 0xFFFFFFFF,
};

// What changed in a protect section's model (UpdateProtect).
enum EProtectChange : unsigned {
  ProtectProgressChanged = 0x2000,
  TraceOptionsChanged = 192,
};

// How a protect run begins (ProtectStarted's mode).
enum EProtectMode : int {
  ProtectWithoutAnalysis = 0,
  ProtectWithAnalysis = 1,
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
  // Health ratings were recomputed; `areas` is an EHealthArea mask.
  virtual void HealthChanged(unsigned areas) { (void)areas; }

  // Drive optimisation; `flags` are EDriveUpdate bits.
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
  // Whether the engine could be started changed (the drive model's
  // engineFailure).
  virtual void EngineStateChanged() {}

  // Registry cleaning; `flags` are ERegistryChange values.
  virtual void UpdateRegistry(unsigned flags) { (void)flags; }
  virtual void RegistryCleanStarted() {}
  virtual void RegistryAnalysisStarted() {}
  virtual void RegistryRestoreStarted() {}
  virtual void RegistryStopped() {}
  virtual void RegistryCompleted() {}
  virtual void RegistryOptionsChanged(unsigned flags) { (void)flags; }
  virtual void EnableRegistryFix(bool enable) { (void)enable; }

  // Free space, duplicates and the space explorer (ESection 1, 2, 4);
  // `flags` are ESpaceChange values.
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

  // Browser traces and the shredder (ESection 8, 15); `flags` are
  // EProtectChange values, `mode` an EProtectMode.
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
