// CCleanWidget: the registry cleaner pane: the clean settings above, and
// below them the tabs "Results" (the progress bar while a run goes on,
// else the result page) and "Statistics" (the error chart). Built the
// first time it is shown; it starts no run itself and follows the
// controller's registry broadcasts.
#pragma once

#include <QFrame>
#include <QSplitter>
#include <QTabWidget>

#include "gui/foundation/Translation.h"
#include "gui/foundation/View.h"

class CCleanProgressWidget;
class CCleanResultsWidget;
class CCleanSettingsWidget;
class CCleanStatsWidget;
class CModelSet;
class IController;
class IRegistryController;
class QSettings;

// What the window that makes the pane hands it: the registry area's
// controller its result and progress pages drive, the models it shows, the
// program's settings, where the splitter's place is kept, and the general
// controller the "When to do it" line opens the Helmsway pane through.
struct CCleanWidgetParts {
  IRegistryController& registry;
  const CModelSet& models;
  QSettings& settings;
  IController& controller;
};

class CCleanWidget : public QFrame, public IView, public CTranslatable {
  Q_OBJECT

 public:
  explicit CCleanWidget(const CCleanWidgetParts& parts, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CCleanWidget() override;

  void Initialize();
  void SaveSplitter();
  void RestoreSplitter();
  bool IsBuilt() const { return m_built; }

  CCleanSettingsWidget* Settings() const { return m_settings; }
  CCleanProgressWidget* ProgressPage() const { return m_progress; }
  CCleanResultsWidget* ResultsPage() const { return m_results; }
  CCleanStatsWidget* Statistics() const { return m_statistics; }
  QTabWidget* Tabs() const { return m_tabs; }

  void UpdateRegistry(unsigned flags) override;
  void RegistryCleanStarted() override;
  void RegistryAnalysisStarted() override;
  void RegistryRestoreStarted() override;
  void RegistryStopped() override;
  void RegistryCompleted() override;
  void RegistryOptionsChanged(unsigned flags) override;
  void HealthChanged(unsigned areas) override;
  void ScheduleChanged() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void EnterRunning();
  void EnterIdle();

  IRegistryController& m_registry;
  IController& m_controller;
  const CModelSet& m_models;
  QSettings& m_appSettings;
  CCleanSettingsWidget* m_settings = nullptr;
  CCleanProgressWidget* m_progress = nullptr;
  CCleanResultsWidget* m_results = nullptr;
  CCleanStatsWidget* m_statistics = nullptr;
  QTabWidget* m_tabs = nullptr;
  QSplitter* m_splitter = nullptr;
  bool m_built = false;
};
