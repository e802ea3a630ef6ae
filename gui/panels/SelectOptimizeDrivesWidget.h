// The drive and method choice of a drive optimisation schedule: "All
// Drives" or the drives ticked in a list, the method ("Stratify",
// "Consolidate Free Space", "Defrag Only") and whether system files are
// optimised when possible. The body of the optimisation options dialog and
// of the cleanup wizard's optimisation step.
#pragma once

#include <QStringList>
#include <QWidget>

#include "common/schedule/VolumeSelection.h"
#include "gui/core/OptimizeArea.h"
#include "gui/foundation/Translation.h"
#include "gui/panels/DriveChoice.h"

class CClickHereWidget;
class QCheckBox;
class QComboBox;
class QRadioButton;
class QTreeWidget;

class CSelectOptimizeDrivesWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CSelectOptimizeDrivesWidget(const CDriveChoiceParts& parts, QWidget* parent = nullptr);
  ~CSelectOptimizeDrivesWidget() override;

  // Mode 1 with no names, or mode 2 with the ticked drives in list order.
  CVolumeSelection GetSelection() const;
  // Mode 1 ticks "All Drives" and leaves the items; any other mode ticks
  // exactly the named drives. The names that match no drive are kept for
  // DroppedDrives.
  void SetSelection(CVolumeSelection selection);
  // True when the drive list is chosen and nothing in it is ticked.
  bool IsSelectionEmpty() const;

  // The method's bit (4, 8 or 16) plus 2 for system files.
  int GetOptions() const;
  // Bit 2 sets the system-files box; the rest picks the method with that
  // bit, or leaves the method when none has it.
  void SetOptions(int options);
  // The controller's run of the chosen method; the system-files box plays
  // no part.
  OptimizeMode GetOptimizeMode() const;
  void SetScheduleEnabled(bool enabled);

  // The names the last SetSelection gave that no present drive matched.
  const QStringList& DroppedDrives() const { return m_dropped; }

  // The names the wizard's pages use.
  CVolumeSelection GetSelectedDrives() const { return GetSelection(); }
  void SetSelectedDrives(const CVolumeSelection& selection) { SetSelection(selection); }
  int GetOptimizeMethod() const { return GetOptions(); }
  bool HasNoDriveChecked() const { return IsSelectionEmpty(); }

  QRadioButton* AllDrivesButton() const { return m_drives.allDrives; }
  QRadioButton* ChosenDrivesButton() const { return m_drives.chosenDrives; }
  QTreeWidget* DriveList() const { return m_drives.list; }
  QComboBox* MethodBox() const { return m_method; }
  QCheckBox* SystemFilesBox() const { return m_systemFiles; }
  CClickHereWidget* LearnMore() const { return m_learnMore; }

 signals:
  void SelectionChanged();

 public slots:
  void Update();

 private:
  CDriveChoice m_drives;
  QComboBox* m_method = nullptr;
  QCheckBox* m_systemFiles = nullptr;
  CClickHereWidget* m_learnMore = nullptr;
  QStringList m_dropped;
};
