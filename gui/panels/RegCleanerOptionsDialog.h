// The dialog in which the user sets up the registry-cleaning part of the
// maintenance schedule: "Enabled" or "Disabled (Manual Mode)", the registry
// areas and the backup before deletion. It hands the chosen task back and
// stores nothing: its settings block works on its own copy of the mask, so
// that Cancel leaves the registry page's choice as it was.
#pragma once

#include <QDialog>
#include <functional>

#include "common/schedule/ScheduleOptions.h"
#include "gui/foundation/Translation.h"
#include "gui/panels/CleanSettingsMainWidget.h"

class QPushButton;
class QRadioButton;

class CRegCleanerOptionsDialog : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  // The dialog edits its own copy: nothing is handed on.
  CRegCleanerOptionsDialog(QWidget* parent, const CRegistryTask& task, const CCleanSettingsParts& parts);
  ~CRegCleanerOptionsDialog() override;

  // The task as shown, also when "Disabled (Manual Mode)" is chosen.
  CRegistryTask GetTask() const;

  QRadioButton* EnabledButton() const { return m_enabled; }
  QRadioButton* DisabledButton() const { return m_disabled; }
  QPushButton* OkButton() const { return m_ok; }
  QPushButton* CancelButton() const { return m_cancel; }
  CCleanSettingsMainWidget* SettingsWidget() const { return m_settings; }

 public slots:
  void OnStateChanged();

 private:
  using MakeSettings = std::function<CCleanSettingsMainWidget*(QWidget* dialog)>;
  CRegCleanerOptionsDialog(QWidget* parent, const CRegistryTask& task, const MakeSettings& makeSettings);

  QRadioButton* m_enabled = nullptr;
  QRadioButton* m_disabled = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  CCleanSettingsMainWidget* m_settings = nullptr;
};
