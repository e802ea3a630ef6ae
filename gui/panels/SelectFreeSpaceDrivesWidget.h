// The drive and option choice of the free-space task: "All Drives" or the
// drives ticked in a list, and whether the recycle bin and temporary files
// are cleaned. The body of the free-space options dialog; in wizard mode
// also the cleanup wizard's free-space step, with a title banner and the
// choice between running now and scheduling.
#pragma once

#include <QWidget>

#include "gui/foundation/Translation.h"
#include "gui/panels/DriveChoice.h"
#include "win/types.h"

class CModelFreeSpace;
class CWhenToDoItWizardWidget;
class QCheckBox;

// What the page that makes the widget hands it: the drives listed and the
// free-space model its option boxes follow.
struct CFreeSpaceDrivesParts {
  CDriveChoiceParts drives;
  const CModelFreeSpace& freeSpace;
};

class CSelectFreeSpaceDrivesWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // `showRunNow` counts in wizard mode only.
  CSelectFreeSpaceDrivesWidget(const CFreeSpaceDrivesParts& parts, bool wizardMode, bool showRunNow,
                               QWidget* parent = nullptr);
  ~CSelectFreeSpaceDrivesWidget() override;

  CVolumeSelection GetSelection() const;
  // Mode 1 ticks "All Drives" and leaves the items; any other mode ticks
  // exactly the named drives; names of absent drives are left out.
  void SetSelection(CVolumeSelection selection);
  bool IsSelectionEmpty() const;
  // False, after a message, when the drive list is chosen with no drive
  // ticked.
  bool ValidateSelection();

  // Bit 1 the recycle bin, bit 2 temporary files.
  DWORD GetOptions() const;
  void SetOptions(DWORD options);
  // Takes the boxes named by the model's change bits (0x100000 the recycle
  // bin, 0x200000 temporary files; -1 both) from the free-space model.
  void SyncOptionsFromModel(int changes);
  void WatchOptionBoxes(bool watch) { m_watched = watch; }

  // Wizard mode only: bit 1 "Run Now", bit 2 the schedule.
  int GetWhenChoice() const;
  void SetWhenChoice(int choice);

  QRadioButton* AllDrivesButton() const { return m_drives.allDrives; }
  QRadioButton* ChosenDrivesButton() const { return m_drives.chosenDrives; }
  QTreeWidget* DriveList() const { return m_drives.list; }
  QCheckBox* RecycleBinBox() const { return m_recycleBin; }
  QCheckBox* TempFilesBox() const { return m_tempFiles; }
  CWhenToDoItWizardWidget* WhenWidget() const { return m_when; }

 signals:
  void SelectionChanged();
  void RunNow(bool checked);

 public slots:
  void Update();

 private:
  const CModelFreeSpace& m_freeSpace;
  CDriveChoice m_drives;
  CWhenToDoItWizardWidget* m_when = nullptr;
  QCheckBox* m_recycleBin = nullptr;
  QCheckBox* m_tempFiles = nullptr;
  bool m_watched = false;
};
