// The cleanup wizard's "Optimize Drive" step: the drive and method choice
// and when to run, under a title banner. The page keeps nothing of its own;
// it passes the wizard's questions to its two widgets and refuses to be left
// with the drive list chosen and no drive ticked.
#pragma once

#include <QWidget>

#include "common/schedule/VolumeSelection.h"
#include "gui/core/OptimizeArea.h"
#include "gui/foundation/Translation.h"
#include "gui/panels/DriveChoice.h"

class CSelectOptimizeDrivesWidget;
class CWhenToDoItWizardWidget;

class COptimizeConfigPage : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  COptimizeConfigPage(const CDriveChoiceParts& drives, bool showRunNow, QWidget* parent = nullptr,
                      Qt::WindowFlags flags = {});
  ~COptimizeConfigPage() override;

  // Bit 1 "Run Now", bit 2 the schedule.
  int GetWhenToRun() const;
  void SetWhenToRun(int choice);
  // False, after a message, when the drive list is chosen with no drive
  // ticked.
  bool Validate();
  bool HasNoDriveChecked() const;
  CVolumeSelection GetSelectedDrives() const;
  void SetSelectedDrives(const CVolumeSelection& selection);
  // The schedule's method bits: 4, 8 or 16, plus 2 for system files.
  int GetOptimizeMethod() const;
  void SetOptions(int method);
  // The controller's run of the chosen method (5, 6 or 7).
  OptimizeMode GetOptions() const;

  CSelectOptimizeDrivesWidget* DriveWidget() const { return m_drives; }
  CWhenToDoItWizardWidget* WhenWidget() const { return m_when; }

 signals:
  void SelectionChanged();
  void RunNow(bool checked);

 private:
  CSelectOptimizeDrivesWidget* m_drives = nullptr;
  CWhenToDoItWizardWidget* m_when = nullptr;
};
