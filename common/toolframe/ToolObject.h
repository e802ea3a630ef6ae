// CToolObject<T, I>: what every tool class of the suite shares behind its
// own dual interface I (derived from INQ2Tool): the interface map (I,
// INQ2Tool, IDispatch, ISupportErrorInfo for I, IObjectSafety), the worker
// and its start rule, the busy status, the last-run date, the stored advice
// and results, the subscribers, and the server's translation context.
//
// IObjectSafety offers no option: the tools delete registry keys and shred
// files for their caller, so they are never safe for untrusted callers or
// data.
//
// T supplies the operations it has (the others answer E_NOTIMPL) and
// `static inline const HKEY kLastRunRoot` and `kLastRunValue`.
#pragma once

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Nq2Tool.h"
#include "common/access/CallerAccess.h"
#include "common/com/ObjectSafety.h"
#include "common/toolframe/LastRun.h"
#include "common/toolframe/ToolServices.h"
#include "common/toolframe/ToolSubscribers.h"
#include "common/toolframe/ToolTranslation.h"
#include "common/toolframe/ToolWorker.h"
#include "win/atl.h"
#include "win/prefix.h"

template <typename T, typename I>
class CToolObject : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<T, I>, win::atl::ISupportErrorInfoImpl<I>,
                                                    CObjectSafetyImpl<T, kNoSafeOptions>>,
                    public CToolTranslatable {
 public:
  explicit CToolObject(CToolWorker::Options options = {}) : m_worker(options) {}

  // A worker still running is stopped and awaited before the object's
  // members go (a tool with a FinalRelease of its own calls this first).
  void FinalRelease() { m_worker.StopAndWait(); }

  HRESULT STDMETHODCALLTYPE Analyze(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Fix(BSTR, LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AnalyzeAndFix(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop(LONG op_priority) override { return m_worker.Stop(op_priority); }
  HRESULT STDMETHODCALLTYPE GetAdvice(BSTR* serialized_data) override { return CopyStored(m_advice, serialized_data); }
  HRESULT STDMETHODCALLTYPE GetResults(BSTR* serialized_data) override {
    return CopyStored(m_results, serialized_data);
  }
  // Settings of a tool object shared by the agent change only for an
  // administrator (or the account of the process holding the object).
  static HRESULT CheckCallerMayChangeSettings() {
    return CallerMayActFor(win::CurrentUser().uid) ? S_OK : E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Subscribe(BSTR computer_name, BSTR connection_id) override {
    return m_subscribers.Subscribe(computer_name, connection_id);
  }
  HRESULT STDMETHODCALLTYPE UnSubscribe(BSTR computer_name, BSTR connection_id) override {
    return m_subscribers.UnSubscribe(computer_name, connection_id);
  }
  HRESULT STDMETHODCALLTYPE get_BusyStatus(LONG* status_flags) override {
    if (!status_flags) return E_INVALIDARG;
    *status_flags = m_worker.BusyStatus();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_LastRun(DATE* last_run) override {
    return ReadLastRun(T::kLastRunRoot, T::kLastRunValue, last_run);
  }

 protected:
  // Stores the advice or results a finished run produced; a tool whose
  // client reads only the latest report of either kind lets the other go.
  void StoreAdvice(std::vector<BYTE> bytes, bool release_results = false) {
    std::lock_guard<std::mutex> guard(m_worker.Lock());
    m_advice = std::move(bytes);
    if (release_results) m_results.reset();
    m_reportAccount = m_worker.RunAccount();
  }
  void StoreResults(std::vector<BYTE> bytes, bool release_advice = false) {
    std::lock_guard<std::mutex> guard(m_worker.Lock());
    m_results = std::move(bytes);
    if (release_advice) m_advice.reset();
    m_reportAccount = m_worker.RunAccount();
  }
  // A tool whose advice and results stand for one another: a new advice
  // drops the stored results, new results drop the stored advice. The
  // caller holds the object lock.
  void ReplaceAdviceDroppingResults(std::vector<BYTE> bytes) {
    m_advice = std::move(bytes);
    m_results.reset();
    m_reportAccount = m_worker.RunAccount();
  }
  void ReplaceResultsDroppingAdvice(std::vector<BYTE> bytes) {
    m_results = std::move(bytes);
    m_advice.reset();
    m_reportAccount = m_worker.RunAccount();
  }

  // A copy of the stored advice; none while nothing is stored. A tool that
  // acts on what a client hands back holds it to this.
  std::optional<std::vector<BYTE>> StoredAdvice() {
    std::lock_guard<std::mutex> guard(m_worker.Lock());
    return m_advice;
  }

  // Inserts a statistics row: the statement is built under the object lock
  // (it reads the object's fields) and run after the lock is let go, as the
  // database may wait up to half an hour for its writer lock while callers
  // need the object lock for Stop, GetResults or Subscribe.
  HRESULT WriteStatisticsRow(const std::function<std::u16string()>& build_statement) {
    std::u16string statement;
    {
      std::lock_guard<std::mutex> guard(m_worker.Lock());
      statement = build_statement();
    }
    return ExecuteLocalSql(statement);
  }

  CToolSubscribers m_subscribers;
  CToolWorker m_worker;
  // What GetAdvice and GetResults answer before anything of their kind is stored.
  HRESULT m_nothingStored = E_INVALIDARG;

 private:
  // m_nothingStored before anything is stored; S_OK alone for a null
  // pointer; else a byte-length BSTR of exactly the stored bytes. A report
  // goes only to the account whose run made it or an administrator.
  HRESULT CopyStored(const std::optional<std::vector<BYTE>>& stored, BSTR* out) {
    std::lock_guard<std::mutex> guard(m_worker.Lock());
    if (!stored) return m_nothingStored;
    if (!CallerMayActFor(m_reportAccount)) return E_ACCESSDENIED;
    if (!out) return S_OK;
    *out = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(stored->data()), static_cast<UINT>(stored->size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  std::optional<std::vector<BYTE>> m_advice;
  std::optional<std::vector<BYTE>> m_results;
  unsigned m_reportAccount = 0;  // whose run made the stored reports
};
