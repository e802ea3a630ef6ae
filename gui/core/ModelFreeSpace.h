// CModelFreeSpace and CModelDuplicatesFreeSpace: the free-space area's
// models. The first holds the temporary-file and recycle-bin cleaner's
// drives, options, progress, advice table and history; the second the
// drives offered to the duplicate finder and its progress, and asks the
// finder's client for the categories chosen.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>

#include "gui/clients/DriveEntry.h"
#include "gui/core/AdviceTableModels.h"
#include "gui/core/ModelCommon.h"
#include "gui/core/TempRecycleAdviceModel.h"

class CNq2DuplicateScannerInterface;

// A drive of the free-space and duplicates tables: 0 idle, 1 analysing,
// 2 working.
struct FreeSpaceDrive : DriveInfo {
  uint32_t status = 0;
};

class CModelFreeSpace : public CModelCommon {
 public:
  static constexpr unsigned kRecycleBin = 0x1;
  static constexpr unsigned kTempFiles = 0x2;

  CModelFreeSpace();
  ~CModelFreeSpace();

  bool IsBusy() const override { return running; }
  // Something to clean and somewhere to clean it.
  bool IsReady() const override;
  // Both parts chosen; other bits kept.
  void SetDefaultOptions() override { options |= kRecycleBin | kTempFiles; }

  void SetOptions(unsigned mask) { options = mask; }
  unsigned Options() const { return options; }
  bool CleanRecycleBin() const { return (options & kRecycleBin) != 0; }
  bool CleanTempFiles() const { return (options & kTempFiles) != 0; }
  void ClearOptions() { options = 0; }
  void SelectAllOptions() { options |= kRecycleBin | kTempFiles; }
  // Every drive of the table, in its order, becomes a chosen one.
  void CollectSelectedDrives();
  CTempRecycleAdviceModel* AdviceModel() const { return m_adviceModel.get(); }
  void SetHistory(const HistorySeries& series) { history = series; }

  std::map<std::u16string, FreeSpaceDrive> drives;
  unsigned options = 0;
  // Present while a run goes on, and after a stop with the stop's text
  // until the next run starts or one completes.
  ProgressState progress;
  bool running = false;
  // The last run ended by a stop (the user's or another client's): its
  // results are what it did before it stopped.
  bool stopped = false;
  int section = 0;
  std::list<std::u16string> selectedDrives;
  HistorySeries history;

 private:
  std::unique_ptr<CTempRecycleAdviceModel> m_adviceModel;
};

class CModelDuplicatesFreeSpace : public CModelCommon {
 public:
  // The finder's categories as this model's mask bits.
  static constexpr unsigned kTextDocuments = 0x1000000;
  static constexpr unsigned kPictures = 0x2000000;
  static constexpr unsigned kVideos = 0x4000000;
  static constexpr unsigned kMusic = 0x8000000;
  static constexpr unsigned kOther = 0x10000000;

  bool IsBusy() const override { return progress.IsPresent(); }
  // Some chosen category has extensions to look for, and some drive is
  // chosen. Asks the finder's client; without one nothing is chosen.
  bool IsReady() const override;

  // The client the readiness asks (the application object's).
  void SetScanner(CNq2DuplicateScannerInterface* scanner) { m_scanner = scanner; }
  // The finder's five category flags as the mask bits above; a flag that
  // cannot be read counts as not set.
  unsigned CategoryMask() const;
  void CollectSelectedDrives();

  std::map<std::u16string, FreeSpaceDrive> drives;
  ProgressState progress;
  std::list<std::u16string> selectedDrives;
  // The found duplicates the user marked for deletion, in the results
  // table's order; the results page keeps it.
  std::list<std::u16string> markedFiles;

 private:
  CNq2DuplicateScannerInterface* m_scanner = nullptr;
};
