// The dialog in which the user sets up the free-space part of the
// maintenance schedule: "Enabled" or "Disabled (Manual Mode)", the drives
// and what to clean. It hands the chosen task back and stores nothing;
// EditHelmswayFreeSpaceOptions opens it and saves the choice.
#pragma once

#include <QDialog>
#include <functional>

#include "common/schedule/ScheduleOptions.h"
#include "gui/foundation/Translation.h"
#include "gui/panels/SelectFreeSpaceDrivesWidget.h"

class CModelSet;
class IScheduleController;
class QPushButton;
class QRadioButton;

class CFreeSpaceOptionsDialog : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  CFreeSpaceOptionsDialog(QWidget* parent, const CFreeSpaceTask& task, const CFreeSpaceDrivesParts& drives);
  ~CFreeSpaceOptionsDialog() override;

  // The task as shown, also when "Disabled (Manual Mode)" is chosen.
  CFreeSpaceTask GetTask() const;

  QRadioButton* EnabledButton() const { return m_enabled; }
  QRadioButton* DisabledButton() const { return m_disabled; }
  QPushButton* OkButton() const { return m_ok; }
  QPushButton* CancelButton() const { return m_cancel; }
  CSelectFreeSpaceDrivesWidget* DriveWidget() const { return m_drives; }

 public slots:
  void OnStateChanged();
  void DriveSelectionChanged();

 private:
  using MakeDrives = std::function<CSelectFreeSpaceDrivesWidget*(QWidget* dialog)>;
  CFreeSpaceOptionsDialog(QWidget* parent, const CFreeSpaceTask& task, const MakeDrives& makeDrives);

  void UpdateOkButton();

  QRadioButton* m_enabled = nullptr;
  QRadioButton* m_disabled = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  CSelectFreeSpaceDrivesWidget* m_drives = nullptr;
};

// Opens the dialog on the maintenance schedule's free-space task and, on
// OK, saves the choice through the controller; a refused save is said and
// the dialog opens again with the choice kept. True when a choice was saved.
bool EditHelmswayFreeSpaceOptions(QWidget* parent, IScheduleController& schedule, const CModelSet& models,
                                  const CFreeSpaceDrivesParts& drives);
