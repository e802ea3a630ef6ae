// CCleanSettingsMainWidget: the registry clean settings block: an
// introduction, the option boxes and Select All / Clear All / Restore
// Defaults. It serves the registry pane (CCleanSettingsWidget), the
// optimiser wizard's registry step and the schedule's registry options
// dialog, told apart by the constructor's flags.
#pragma once

#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

#include "gui/foundation/Translation.h"
#include "win/types.h"

class CClickHereWidget;
class CModelSet;
class IRegistryController;
class QSettings;
class CRegCleanerOptionsGroup;
class CScheduleInfo;
class CWhenToDoItWidget;
class CWhenToDoItWizardWidget;

// What the page that makes the block hands it: the controller user changes
// go to and the settings that keep the last choice.
struct CCleanSettingsParts {
  IRegistryController& registry;
  QSettings& settings;
};

class CCleanSettingsMainWidget : public QFrame, public CTranslatable {
  Q_OBJECT

 public:
  CCleanSettingsMainWidget(const CCleanSettingsParts& parts, bool own_layout, bool wizard, bool schedule_choice,
                           bool options_only, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CCleanSettingsMainWidget() override;

  void SetOptions(DWORD options);
  DWORD GetOptions() const;

  // The wizard's run-now / schedule choice (1 run now, 2 schedule); only
  // the wizard's instance has it, the others report 0 and ignore a choice.
  int WhenChoice() const;
  void SetWhenChoice(int choice);
  CWhenToDoItWizardWidget* WhenWidget() const { return m_when; }

  CRegCleanerOptionsGroup* OptionsGroup() const { return m_group; }
  CClickHereWidget* LearnMore() const { return m_learnMore; }
  QPushButton* SelectAllButton() const { return m_selectAll; }
  QPushButton* ClearAllButton() const { return m_clearAll; }
  QPushButton* RestoreDefaultsButton() const { return m_restoreDefaults; }

 signals:
  // The wizard's "Run Now" box was clicked.
  void RunNow(bool checked);

 public slots:
  void EnableInput(bool enable);
  void EnableInput() { EnableInput(true); }
  void RestoreDefaults();
  void OnOptionsChanged(DWORD options);
  void LoadSettings();
  void SaveSettings();

 protected:
  QVBoxLayout* BuildOptionsLayout(bool options_only);

 private:
  IRegistryController& m_registry;
  QSettings& m_settings;
  CRegCleanerOptionsGroup* m_group = nullptr;
  CClickHereWidget* m_learnMore = nullptr;
  QPushButton* m_selectAll = nullptr;
  QPushButton* m_clearAll = nullptr;
  QPushButton* m_restoreDefaults = nullptr;
  CWhenToDoItWizardWidget* m_when = nullptr;
  bool m_optionsOnly = false;
  bool m_wizard = false;
};

// The registry pane's settings: the block and, below it, when the Helmsway
// schedule next cleans the registry, in a scroll area that scrolls sideways
// only.
class CCleanSettingsWidget : public CCleanSettingsMainWidget {
  Q_OBJECT

 public:
  // The schedule shown first is the model set's; `showHelmsway` opens the
  // Helmsway pane.
  CCleanSettingsWidget(const CCleanSettingsParts& parts, const CModelSet& models, std::function<void()> showHelmsway,
                       QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  void SetSchedule(const CScheduleInfo& schedule);
  CWhenToDoItWidget* WhenToDoIt() const { return m_whenToDoIt; }

 private:
  CWhenToDoItWidget* m_whenToDoIt = nullptr;
};
