// CKvCleanerModule: the registry cleaner's hub for everything that leaves a
// run, once per process. It turns the passes' progress codes into status
// records, announces the start and end of every operation, keeps the last
// advice and the last results that GetAdvice and GetResults hand out,
// writes a statistics row after every analysis and every clean, and keeps
// the subscribers' mailslots.
//
// One re-entrant lock serialises the subscribers, the last advice and
// results and every broadcast; it is independent of the tool object's lock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "cleaner/CleanerFaces.h"
#include "common/notify/CleanerNotificationTypes.h"
#include "common/notify/NotificationSubscription.h"
#include "common/notify/SubscriberSet.h"
#include "common/records/RegCleanerAdvice.h"

class CKvCleanerModule : public INotifier, public ICleanerOpMonitor, public INotificationSubscription {
 public:
  // The process's one module.
  static CKvCleanerModule& Instance();

  CKvCleanerModule() = default;
  CKvCleanerModule(const CKvCleanerModule&) = delete;
  CKvCleanerModule& operator=(const CKvCleanerModule&) = delete;

  void Notify(std::int32_t code, std::int32_t value, const std::u16string& text) override;

  void OperationStarted() override;
  void StatusChanged(LONG busy_code, double percent) override;
  void AdviceReady(const CRegCleanerAdvice& advice) override;
  void ResultsReady(const CRegCleanerAdvice& results, const CRegCleanerAdvice& found) override;
  void OperationFinished() override;

  // The caller's account owns what it subscribes.
  HRESULT Subscribe(const std::u16string& computer_name, const std::u16string& connection_id) override;
  // The cleaner's unsubscription always answers S_OK, removed or not.
  HRESULT UnSubscribe(const std::u16string& computer_name, const std::u16string& connection_id) override;

  // The byte forms of the last advice and results as byte-length BSTRs.
  HRESULT SerializeAdvice(BSTR* out);
  // Drops from a client's selection every issue that is not, field for
  // field and in the same category, an issue of the last advice: the
  // cleaner runs as LocalSystem and changes only what it found itself.
  // The number of issues dropped.
  std::size_t KeepIssuesOfLastAdvice(CRegCleanerAdvice& selection);
  HRESULT SerializeResults(BSTR* out);
  // A copy of the last advice.
  CRegCleanerAdvice LastAdvice();

  // The busy code and percent a progress code stands for; false for a code
  // that moves nothing.
  static bool LookUpProgress(LONG code, LONG* busy_code, double* percent);

 private:
  void BroadcastType(LONG type);

  std::recursive_mutex m_lock;
  CRegCleanerAdvice m_lastAdvice;
  CRegCleanerAdvice m_lastResults;
  CSubscriberSet m_subscribers;
};

// The statistics rows' statements (nine counts each). A clean's row
// counts per area the issues of the analysis it worked from that are left
// after it (After) and those with the ones it fixed (Before), so that the
// health rating read right after it sees the errors still there.
std::u16string AnalyzeStatisticsStatement(const CRegCleanerAdvice& advice);
std::u16string CleanStatisticsStatement(const CRegCleanerAdvice& results, const CRegCleanerAdvice& found);
