// CNq2TempRecycleCleanInterface: the main program's client of the
// temporary-file and recycle-bin cleaner, which the agent hosts. It sets
// the drives and the parts to clean (recycle bin, temporary files) and the
// temporary folders, reads the per-drive advice and results, and sends back
// the advice the user kept. Operations that test the connection give
// E_UNEXPECTED while there is none.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "Nq2State.h"
#include "common/records/StateToolRecords.h"
#include "gui/clients/MarshalledInterface.h"
#include "gui/clients/NqStateBaseInterface.h"
#include "gui/foundation/Translation.h"

// The cleaner's option bits on a mask the caller holds.
namespace TempRecycleOptions {
inline constexpr unsigned kRecycleBin = 1;
inline constexpr unsigned kTempFiles = 2;
inline unsigned RecycleBin(unsigned mask) { return mask & kRecycleBin; }
inline unsigned TempFiles(unsigned mask) { return (mask & kTempFiles) >> 1; }
inline void SetRecycleBin(unsigned& mask, bool on) { mask = on ? mask | kRecycleBin : mask & ~kRecycleBin; }
inline void SetTempFiles(unsigned& mask, bool on) { mask = on ? mask | kTempFiles : mask & ~kTempFiles; }
}  // namespace TempRecycleOptions

class CNq2TempRecycleCleanInterface : public CNqStateBaseInterface, public CTranslatable {
 public:
  using CHolder = CMarshalledInterface<ITempRecycleClean, &IID_ITempRecycleClean>;

  CNq2TempRecycleCleanInterface();
  ~CNq2TempRecycleCleanInterface() override;

  bool IsConnected() override { return m_holder != nullptr; }
  void ReleaseToolInterface() override { m_holder.reset(); }
  HRESULT Connect() override;
  HRESULT GetToolInterface(INQ2Tool** tool) override;

  HRESULT GetAdvice(std::list<TempDriveAdvice>* advice);
  HRESULT GetResults(std::list<TempDriveResult>* results);
  // The drives the user kept, cleaned at priority 2.
  HRESULT Fix(const std::list<TempDriveAdvice>& advice);
  HRESULT GetStatistics(std::list<TempStatisticsPoint>* points);

  HRESULT SetDrives(const std::list<std::u16string>& drives);
  HRESULT GetDrives(std::list<std::u16string>* drives);
  HRESULT SetTempDirectories(const std::list<std::u16string>& folders);
  HRESULT GetTempDirectories(std::list<std::u16string>* folders);
  HRESULT SetOption(unsigned bit, bool on);
  HRESULT SetOptionBits(unsigned bits);
  HRESULT ClearOptionBits(unsigned mask);
  HRESULT IsOptionSet(unsigned bit, bool* on);
  HRESULT SetCleanRecycleBin(bool on) { return SetOption(TempRecycleOptions::kRecycleBin, on); }
  HRESULT SetCleanTempFiles(bool on) { return SetOption(TempRecycleOptions::kTempFiles, on); }
  HRESULT IsCleanRecycleBin(bool* on) { return IsOptionSet(TempRecycleOptions::kRecycleBin, on); }
  HRESULT IsCleanTempFiles(bool* on) { return IsOptionSet(TempRecycleOptions::kTempFiles, on); }

 protected:
  void OnStateCode(int32_t code) override;
  void OnToolError(int32_t code) override;
  void OnCleanProgress(const PercentTextMessage& message) override;

 private:
  using Getter = HRESULT (STDMETHODCALLTYPE ITempRecycleClean::*)(BSTR*);
  using Setter = HRESULT (STDMETHODCALLTYPE ITempRecycleClean::*)(BSTR);
  HRESULT PutList(Setter put, const std::list<std::u16string>& items);
  HRESULT GetList(Getter get, std::list<std::u16string>* items);

  // Present exactly while connected; calls without it fail with E_POINTER.
  std::unique_ptr<CHolder> m_holder;
};
