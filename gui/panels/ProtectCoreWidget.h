// CProtectCoreWidget: the erase-traces settings block: which traces to
// erase and from which browsers, Select All / Unselect All / Restore
// Defaults and a "Learn More" link; in the cleanup wizard also a banner
// and the when-to-do-it choice. The erase-traces page, the wizard's traces
// step and the schedule's erase-traces options dialog hold it. The masks
// live in the erase-traces model and user changes go to the controller,
// except in the dialog's embedded form, which keeps its own copy.
#pragma once

#include <QFrame>
#include <QPushButton>

#include "gui/foundation/Translation.h"
#include "win/types.h"

class CClickHereWidget;
class CEraseTracesOptionsWidget;
class CModelEraseTraces;
class CWhenToDoItWizardWidget;
class ITracesController;
class QSettings;

// What the page that makes the block hands it: the controller user changes
// go to, the model the masks live in and the settings that keep the last
// choice.
struct CProtectCoreParts {
  ITracesController& traces;
  CModelEraseTraces& model;
  QSettings& settings;
};

class CProtectCoreWidget : public QFrame, public CTranslatable {
  Q_OBJECT

 public:
  static constexpr DWORD kDefaultOptions = 31;
  static constexpr DWORD kDefaultBrowsers = 15;

  CProtectCoreWidget(const CProtectCoreParts& parts, int available_browsers, bool with_layout, bool wizard,
                     int wizard_argument, bool no_persistence, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CProtectCoreWidget() override;

  void SetOptions(DWORD options, DWORD browsers);
  DWORD Options() const;
  DWORD Browsers() const;
  int WhenChoice() const;
  void SetWhenChoice(int choice);

  CEraseTracesOptionsWidget* OptionsWidget() const { return m_options; }
  QPushButton* SelectAllButton() const { return m_selectAll; }
  QPushButton* UnselectAllButton() const { return m_unselectAll; }
  QPushButton* RestoreDefaultsButton() const { return m_restoreDefaults; }
  CClickHereWidget* LearnMore() const { return m_learnMore; }

 signals:
  void RunNow(bool checked);

 public slots:
  void EnableInput(bool enable);
  void EnableInput() { EnableInput(true); }
  void RestoreDefaults();
  void OnOptionsChanged(DWORD options, DWORD browsers);
  void LoadSettings();
  void SaveSettings();

 protected:
  // The options, buttons and link in one row (wrapped below the options
  // where the row is short of room), defaults applied and stored settings
  // loaded; the derived page places the row itself.
  QLayout* BuildSettingsRow();
  QString Tr(const char* text) const { return QString::fromStdU16String(Translate(text)); }

 private:
  ITracesController& m_traces;
  CModelEraseTraces& m_model;
  QSettings& m_settings;
  int m_availableBrowsers = 0;
  bool m_noPersistence = false;
  CEraseTracesOptionsWidget* m_options = nullptr;
  QPushButton* m_selectAll = nullptr;
  QPushButton* m_unselectAll = nullptr;
  QPushButton* m_restoreDefaults = nullptr;
  CClickHereWidget* m_learnMore = nullptr;
  CWhenToDoItWizardWidget* m_when = nullptr;
};
