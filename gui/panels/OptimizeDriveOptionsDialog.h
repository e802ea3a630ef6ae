// The dialog in which the user sets up the optimisation part of the
// maintenance schedule: "Enabled" or "Disabled (Manual Mode)", the drives
// and the method. It hands the chosen task back and stores nothing; the
// opener saves it (EditHelmswayOptimizeOptions does both).
#pragma once

#include <QDialog>
#include <functional>

#include "common/schedule/ScheduleOptions.h"
#include "gui/foundation/Translation.h"
#include "gui/panels/DriveChoice.h"

class CModelSet;
class CSelectOptimizeDrivesWidget;
class IScheduleController;
class QPushButton;
class QRadioButton;

class COptimizeDriveOptionsDialog : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  COptimizeDriveOptionsDialog(QWidget* parent, const COptimizeTask& task, const CDriveChoiceParts& drives);
  ~COptimizeDriveOptionsDialog() override;

  // The task as shown, also when "Disabled (Manual Mode)" is chosen.
  COptimizeTask GetOptions() const;

  QRadioButton* EnabledButton() const { return m_enabled; }
  QRadioButton* DisabledButton() const { return m_disabled; }
  QPushButton* OkButton() const { return m_ok; }
  QPushButton* CancelButton() const { return m_cancel; }
  CSelectOptimizeDrivesWidget* DriveWidget() const { return m_drives; }

 public slots:
  void OnStateChanged();
  void DriveSelectionChanged();

 private:
  using MakeDrives = std::function<CSelectOptimizeDrivesWidget*(QWidget* dialog)>;
  COptimizeDriveOptionsDialog(QWidget* parent, const COptimizeTask& task, const MakeDrives& makeDrives);

  void UpdateOkButton();
  // The task's drives that are no longer there leave the choice on OK;
  // their names go to the log so the change is not silent.
  void LogDroppedDrives() const;

  QRadioButton* m_enabled = nullptr;
  QRadioButton* m_disabled = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  CSelectOptimizeDrivesWidget* m_drives = nullptr;
};

// Opens the dialog on the maintenance schedule's optimisation task and,
// on OK, saves the choice through the controller. A save the agent refuses
// is said in a message and the dialog opens again with the choice as it
// was; true when a choice was saved, false when the user cancelled.
bool EditHelmswayOptimizeOptions(QWidget* parent, IScheduleController& schedule, const CModelSet& models,
                                 const CDriveChoiceParts& drives);
