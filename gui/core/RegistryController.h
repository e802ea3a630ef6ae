// CRegistryController: the registry cleaning area's controller. It owns the
// registry cleaner's client, writes the cleaning model of the application's
// model set and tells the views of every change; the application object
// connects the cleaner at start and hands it to the pages
//.
#pragma once

#include <QObject>
#include <QString>

#include "gui/clients/Nq2CleanerInterface.h"
#include "gui/core/ControllerHosts.h"
#include "gui/core/RegistryArea.h"

class CModelCleanRegistry;

// What the registry cleaning area's controller asks of the application that owns it.
class IRegistryHost : public IViewList,
                      public IModelSetOwner,
                      public IAgentOwner,
                      public ITrayProgress,
                      public ISupportDialog,
                      public IHealthUpdates,
                      public ITranslator {
 public:
  // Why a cancelled elevation prompt stops a cleaning.
  virtual void ShowUacCancelExplanation(int pane) = 0;
};

class CRegistryController : public QObject, public IRegistryController {
  Q_OBJECT

 public:
  explicit CRegistryController(IRegistryHost& host);

  CNq2CleanerInterface& Cleaner() { return m_cleaner; }

  bool CleanRegistry() override;
  bool FixRegistryAdvice() override;
  void AnalyzeAllRegistry() override;
  void AnalyzeRegistry() override;
  void RollBackRegistry() override;
  void StopRegistryCleaner() override;
  void SetRegistryOptions(uint32_t options) override;
  void ResetRegistryOptions() override;
  void EnableRegistryFix(bool enable) override;
  HRESULT IsRollBackAvailable(bool* available) override;
  HRESULT GetBackupDir(std::u16string* folder) override;
  HRESULT SetBackupDir(const std::u16string& folder) override;
  HRESULT GetDefaultBackupDir(std::u16string* folder) override;

  // An analysis of the areas of `options`.
  void AnalyzeRegistryAreas(uint32_t options);
  // The area's part of the first refresh and of the signal wiring.
  void LoadRegistryState();
  void ConnectCleanerSignals();

 public slots:
  void OnUpdateCleanProgress(uint state, double percent);
  void OnCleanCompleted();
  void OnCleanStarted();

 private:
  CModelCleanRegistry& Model();
  QString Tr(const char* text) const;
  bool FixSelectedRegistryAdvice();
  void SetCleanerState(int state);
  void ResetCleanerProgress();
  void UpdateCleanerProgress(double percent, int state);
  QString CleanerStateText(int state);
  void RefreshRegistrySummary(bool fetch);
  void RefreshRegistryHistory();
  void RecoverRegistryCleaner();
  // A start the cleaner refused: what could not be done, and why.
  void ShowRefusal(const QString& what, HRESULT result);

  IRegistryHost& m_host;
  CNq2CleanerInterface m_cleaner;
  bool m_askingReanalyse = false;  // the re-analysis question is open
};
