// CAnalyze: the analysis. It reads a volume's layout into the model
// without moving anything, refreshes the cluster map the clients see,
// computes the run's statistics, publishes them and stores them in the
// local database, then reports the run's end to the drive manager.
#pragma once

#include "engine/server/OperationBase.h"
#include "engine/server/OperationModel.h"
#include "win/atl.h"

// The model comes first so that it exists before the base that uses it.
class CAnalyzeOperation : public COperationModel, public COperationBase {
 public:
  using Interface = IOperation;
  CAnalyzeOperation() : COperationBase(*this, *this) {}
};

class CAnalyze : public win::atl::CComObjectRoot<CAnalyzeOperation, ISupportErrorInfo> {
 public:
  // Map refreshes during the load are at least this many points apart.
  static constexpr std::uint32_t kMapRefreshStep = 5;

  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;
  // The last release resets the run (closes the model, frees the manager).
  void FinalRelease() { COperationBase::Reset(); }

  // The model's load percent: the drive's status and, every few points,
  // the cluster map.
  static void OnLoadProgress(void* operation, std::uint32_t percent);
  std::uint32_t LastPercent() const { return m_lastPercent; }

 private:
  std::u16string m_volumeGuid;
  std::uint32_t m_lastPercent = 0;
  std::uint32_t m_lastMapPercent = 0;
};
