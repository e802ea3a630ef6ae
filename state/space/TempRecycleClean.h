// CTempRecycleClean: the temporary-file and recycle-bin cleaner of
// Nq2State.dll (coclass TempRecycleClean, an ordinary class factory; the
// agent makes one and hands it out). A client sets the drives and the
// options, then Analyze measures what can be reclaimed and stores it as
// the advice, Fix cleans what an advice lists and AnalyzeAndFix cleans in
// one pass; both store the results. Progress goes to the subscribers as
// 2000 (phase: 10 started, 11 stopped, 12 completed) and 2005 (percent and
// step text). The temporary folders live in HKLM "TempDirs"; every pass
// records its time in "TempCleanLastRun".
//
// Who may do what (decided from the COM caller's account, never from what
// it sends): every pass works on the file system with the caller's own file
// access, carried from the calling thread to the worker; the drives must be
// local drive roots; Fix takes only an advice whose files all lie inside
// the current temporary folders of their drives (TempCleanScope.h) and is
// refused whole otherwise; changing "TempDirs" needs an administrator and
// refuses drive roots and folders holding system folders; the drives and
// options of an object the agent shares change only for an administrator;
// a run is stopped, and its advice and results read, only by the account
// that started it or an administrator (CToolObject).
#pragma once

#include <string>
#include <vector>

#include "Nq2State.h"
#include "common/toolframe/ToolObject.h"
#include "state/space/TempRecyclePasses.h"

class CTempRecycleClean : public CToolObject<CTempRecycleClean, ITempRecycleClean>, private ITempRecyclePassHost {
 public:
  static inline const HKEY kLastRunRoot = HKEY_LOCAL_MACHINE;
  static constexpr const char16_t* kLastRunValue = kTempCleanLastRunValue;

  HRESULT STDMETHODCALLTYPE Analyze(LONG op_priority) override;
  HRESULT STDMETHODCALLTYPE Fix(BSTR serialized_advice, LONG op_priority) override;
  HRESULT STDMETHODCALLTYPE AnalyzeAndFix(LONG op_priority) override;

  HRESULT STDMETHODCALLTYPE get_Drives(BSTR* drives) override;
  HRESULT STDMETHODCALLTYPE put_Drives(BSTR drives) override;
  HRESULT STDMETHODCALLTYPE get_options(ULONG* options) override;
  HRESULT STDMETHODCALLTYPE put_options(ULONG options) override;
  HRESULT STDMETHODCALLTYPE get_TempDirectories(BSTR* temp_dirs) override;
  HRESULT STDMETHODCALLTYPE put_TempDirectories(BSTR temp_dirs) override;
  HRESULT STDMETHODCALLTYPE GetStatistics(BSTR* serialized_statistics) override;

  // "TempDirs" split at "|", or the default temporary folders when the value
  // is missing; 0x8007000D for a value of another type or malformed, the
  // error's HRESULT when the key cannot be read.
  static HRESULT ReadTempFolderList(std::vector<std::u16string>& folders);

 private:
  // The parameters every start copies, and the caller whose file access
  // the pass will use; E_ACCESSDENIED when this process cannot act for it.
  HRESULT PrepareStart(TempRecyclePassInput& input, bool with_folders);

  // ITempRecyclePassHost
  bool StopRequested() const override { return m_worker.StopRequested(); }
  HANDLE StopEvent() const override { return m_worker.StopEvent(); }
  void SendPhase(LONG phase) override;
  void SendStep(LONG percent, const std::u16string& text) override;
  void StoreAdviceReport(std::vector<BYTE> bytes) override { StoreAdvice(std::move(bytes), true); }
  void StoreResultsReport(std::vector<BYTE> bytes) override { StoreResults(std::move(bytes), true); }
  const CTranslatable& Texts() const override { return *this; }

  std::vector<std::u16string> m_drives;
  ULONG m_options = 0;
};
