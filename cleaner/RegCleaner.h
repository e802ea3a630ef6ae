// CKvRegCleaner: the registry cleaner as the suite sees it, the one object
// of Nq2Cleaner.dll behind INQ2RegCleaner. Clients subscribe a mailslot
// and start operations: an analysis (1), a clean of a given advice (2), both
// in one run (3), a roll back of the last clean (4), a backup (5) or a
// restore (6) of registry branches through the registry editor. Each runs
// on the object's worker thread (RegCleanerWorker.cpp); the caller gets its
// answer at once and follows the run through the module's records.
//
// The object applies advice as the host's administrator, so every call that
// changes the registry or the cleaner's settings needs an administrator
// caller; reading is open to every account.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Nq2Cleaner.h"
#include "common/records/RegCleanerAdvice.h"
#include "common/toolframe/ToolObject.h"
#include "win/registry.h"

// The CleanOptions bits: bit i selects category list i; 0x8000000 writes
// the rollback file before a clean.
enum RegCleanerCategory : DWORD {
  kCleanAllCategories = 0x1FF,
  kCleanWriteRollback = 0x8000000,
  kDefaultCleanOptions = 0x80001FF,
};

enum RegCleanerOperation : LONG {
  kOperationAnalyze = 1,
  kOperationClean = 2,
  kOperationAnalyzeAndClean = 3,
  kOperationRollBack = 4,
  kOperationBackUp = 5,
  kOperationRestore = 6,
};

enum RegCleanerBusyStatus : LONG {
  kBusyIdle = 0,
  kBusyAnalyzing = 1,
  kBusyCleaning = 2,
  kBusyBackingUp = 3,
  kBusyRestoring = 4,
};

class CKvRegCleaner : public CToolObject<CKvRegCleaner, INQ2RegCleaner> {
 public:
  static inline const HKEY kLastRunRoot = HKEY_LOCAL_MACHINE;
  static constexpr const char16_t* kLastRunValue = u"CleanerLastRun";

  CKvRegCleaner();
  HRESULT FinalConstruct();

  HRESULT STDMETHODCALLTYPE Analyze(LONG op_priority) override;
  HRESULT STDMETHODCALLTYPE Stop(LONG op_priority) override;
  HRESULT STDMETHODCALLTYPE GetAdvice(BSTR* serialized_data) override;
  HRESULT STDMETHODCALLTYPE GetResults(BSTR* serialized_data) override;
  HRESULT STDMETHODCALLTYPE Fix(BSTR serialized_advice, LONG op_priority) override;
  HRESULT STDMETHODCALLTYPE AnalyzeAndFix(LONG op_priority) override;
  HRESULT STDMETHODCALLTYPE Subscribe(BSTR computer_name, BSTR connection_id) override;
  HRESULT STDMETHODCALLTYPE UnSubscribe(BSTR computer_name, BSTR connection_id) override;
  HRESULT STDMETHODCALLTYPE get_BusyStatus(LONG* status_flags) override;

  HRESULT STDMETHODCALLTYPE RollBack() override;
  HRESULT STDMETHODCALLTYPE IsRollBackAvailable(VARIANT_BOOL* is_available) override;
  HRESULT STDMETHODCALLTYPE BackUp(BSTR regpath_from, BSTR filepath_to) override;
  HRESULT STDMETHODCALLTYPE Restore(BSTR filepath_from) override;
  HRESULT STDMETHODCALLTYPE get_CleanOptions(LONG* options) override;
  HRESULT STDMETHODCALLTYPE put_CleanOptions(LONG options) override;
  HRESULT STDMETHODCALLTYPE get_BackupPath(BSTR* file_path) override;
  HRESULT STDMETHODCALLTYPE put_BackupPath(BSTR file_path) override;
  HRESULT STDMETHODCALLTYPE get_DefaultBackupPath(BSTR* file_path) override;

  // The rollback file's path: the one the settings record names, else the
  // default one; and the default: the product's folder of the common
  // application-data folder + "\cleaner_rollback.bin" (empty without it).
  static std::u16string RollbackFilePath();
  static std::u16string DefaultRollbackFilePath();

 private:
  // What a worker run needs, taken from the object when it starts.
  struct RunInput {
    LONG operation = 0;
    std::unique_ptr<CRegCleanerAdvice> advice;
    std::u16string registry_path;
    std::u16string file_path;
  };
  static LONG StartingBusyStatus(LONG operation);
  HRESULT StartRun(LONG op_priority, RunInput input, bool when_idle);
  // The worker thread's body (RegCleanerWorker.cpp).
  void WorkerMain(RunInput& input);
  void RunAnalyze(DWORD options);
  void RunClean(DWORD options, CRegCleanerAdvice& advice);
  void RunAnalyzeAndClean(DWORD options);
  void RunRollBack();
  void RunBackUp(const std::u16string& registry_path, const std::u16string& file_path);
  void RunRestore(const std::u16string& file_path);
  // The clean phase of operations 2 and 3 with the status so far.
  // `found`: the analysis the advice was chosen from (see ResultsReady).
  void CleanPhase(DWORD options, const CRegCleanerAdvice& advice, const CRegCleanerAdvice& found, LONG status);
  void SetBusy(LONG status);
  void Log(LONG type, LONG id, const char* text);
  void LogStatus(LONG id, const char* text, LONG status);

  DWORD m_options = kDefaultCleanOptions;  // under the worker's lock
  LONG m_operation = 0;
};
