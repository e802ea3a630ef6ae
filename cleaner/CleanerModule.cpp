// The cleaner's module (see CleanerModule.h).
#include "cleaner/CleanerModule.h"

#include <algorithm>

#include "cleaner/RegistryAnalyzer.h"
#include "common/access/CallerAccess.h"
#include "common/localdb/SharedRows.h"
#include "common/notify/SubscriberAddress.h"
#include "common/toolframe/ToolServices.h"
#include "kvdb/DateTime.h"
#include "kvdb/DbError.h"
#include "kvdb/SqlBuilder.h"
#include "win/core.h"
#include "win/littleendian.h"

#include <cstring>

namespace {

// Twelve tags: identity, computer and date take 1 to 3, and the nine counts take 4 to 12 by
// category index. The count columns must therefore stand in the order of the categories in the
// advice's lists, or a count lands in another category's column.
constexpr char16_t kAnalyzeTemplate[] =
    u"INSERT INTO StatsRegCleanerAnalyze (\n"
    u"  StatsRegCleanerAnalyzeId,\n  ComputerId,\n  StatsDate,\n  COMErrors,\n  StartupErrors,\n"
    u"  SharedDLLsErrors,\n  FontsErrors,\n  AppInfoErrors,\n  FileExtensionsErrors,\n  SharedFoldersErrors,\n"
    u"  HelpErrors,\n  MRUKeysErrors\n) VALUES (\n"
    u"  %1%,\n  %2%,\n  %3%,\n  %4%,\n  %5%,\n  %6%,\n  %7%,\n  %8%,\n  %9%,\n  %10%,\n  %11%,\n  %12%\n)";

// Twenty-one tags: after the first three, 4 to 12 hold the counts before the clean and 13 to 21
// those after it, both in category order.
constexpr char16_t kCleanTemplate[] =
    u"INSERT INTO StatsRegCleanerClean (\n"
    u"  StatsRegCleanerCleanId,\n  ComputerId,\n  StatsDate,\n"
    u"  COMErrorsBefore,\n  StartupErrorsBefore,\n  SharedDLLsErrorsBefore,\n  FontsErrorsBefore,\n"
    u"  AppInfoErrorsBefore,\n  FileExtensionsErrorsBefore,\n  SharedFoldersErrorsBefore,\n  HelpErrorsBefore,\n"
    u"  MRUKeysErrorsBefore,\n"
    u"  COMErrorsAfter,\n  StartupErrorsAfter,\n  SharedDLLsErrorsAfter,\n  FontsErrorsAfter,\n"
    u"  AppInfoErrorsAfter,\n  FileExtensionsErrorsAfter,\n  SharedFoldersErrorsAfter,\n  HelpErrorsAfter,\n"
    u"  MRUKeysErrorsAfter\n) VALUES (\n"
    u"  %1%,\n  %2%,\n  %3%,\n  %4%,\n  %5%,\n  %6%,\n  %7%,\n  %8%,\n  %9%,\n  %10%,\n  %11%,\n  %12%,\n"
    u"  %13%,\n  %14%,\n  %15%,\n  %16%,\n  %17%,\n  %18%,\n  %19%,\n  %20%,\n  %21%\n)";

// (busy code, first percent) of each category; its end is 9 above, the
// last one's 8 (99, not 100).
struct ProgressRow {
  LONG code;
  LONG busy;
  double percent;
};
// Steps outside the per-category code ranges. LookUpProgress searches these rows before it works
// out a category.
constexpr ProgressRow kFixedRows[] = {
    {kDriveWalkStarted, 1, 5.0},     {kRollbackSaveStarted, 3, 5.0}, {kRollbackSaved, 3, 100.0},
    {kRollbackApplyStarted, 4, 5.0}, {kRollbackApplied, 4, 100.0},
};

// The statement with identity, "localhost", the UTC date and the nine
// counts from tag 4 on; tags beyond those get 0.
std::u16string StatisticsStatement(const char16_t* sql_template, int last_tag, const CRegCleanerAdvice& advice) {
  // A builder error yields an empty statement instead of an exception. AdviceReady takes that as
  // "no row to write" and still sends its record.
  try {
    kvdb::CSqlBuilder builder(sql_template);
    builder.SetParam(1, kvdb::CreateNewIdentity());
    builder.SetParam(2, std::u16string(nq2utils::kLocalComputer));
    builder.SetParam(3, kvdb::CDateTime::GetGurrentUtc().AsOledate());
    for (int i = 0; i < static_cast<int>(kCategoryCount); ++i)
      builder.SetParam(4 + i, static_cast<int>(advice.lists[i].size()));
    for (int tag = 4 + static_cast<int>(kCategoryCount); tag <= last_tag; ++tag) builder.SetParam(tag, 0);
    return builder.CreateSql();
  } catch (const kvdb::CDbError&) {
    return std::u16string();
  }
}

// A record with no payload: just the type, as four little-endian bytes.
std::vector<BYTE> TypeRecord(LONG type) {
  std::vector<BYTE> record(4);
  win::Put32(record.data(), static_cast<std::uint32_t>(type));
  return record;
}

}  // namespace

// The module is built on the first call, and the language makes that safe when several threads
// arrive at once.
CKvCleanerModule& CKvCleanerModule::Instance() {
  static CKvCleanerModule module;
  return module;
}

// Returns false for an unknown code and leaves both outputs untouched.
bool CKvCleanerModule::LookUpProgress(LONG code, LONG* busy_code, double* percent) {
  for (const ProgressRow& row : kFixedRows) {
    if (row.code == code) {
      *busy_code = row.busy;
      *percent = row.percent;
      return true;
    }
  }
  // Each category has two codes in a row, an even offset for its start and an odd one for its end,
  // giving 1002 to 1019 for the analysis and 2002 to 2019 for the clean. Code 2007 is offset 5
  // from 2002, so the end of category 2: busy code 2, percent 11 + 20 + 9 = 40. Code 1019 ends
  // category 8 at 11 + 80 + 8 = 99.
  for (LONG base : {LONG{1002}, LONG{2002}}) {
    const LONG offset = code - base;
    if (offset < 0 || offset >= 2 * static_cast<LONG>(kCategoryCount)) continue;
    const LONG category = offset / 2;
    const bool end = offset % 2 == 1;
    *busy_code = base == 1002 ? 1 : 2;
    *percent = 11.0 + 10.0 * category + (end ? (category == 8 ? 8.0 : 9.0) : 0.0);
    return true;
  }
  return false;
}

// Only the code counts here; the number and the text are ignored, and a code without a progress
// row sends nothing. StatusChanged takes the same lock again, which works because the mutex is
// recursive.
void CKvCleanerModule::Notify(std::int32_t code, std::int32_t, const std::u16string&) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  LONG busy = 0;
  double percent = 0;
  if (LookUpProgress(code, &busy, &percent)) StatusChanged(busy, percent);
}

void CKvCleanerModule::BroadcastType(LONG type) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_subscribers.Broadcast(TypeRecord(type));
}

void CKvCleanerModule::OperationStarted() { BroadcastType(kRegCleanerStarted); }
void CKvCleanerModule::OperationFinished() { BroadcastType(kRegCleanerFinished); }

// Sixteen bytes, little-endian: the type at 0, the busy code at 4 and the percent at 8. The double
// travels as its raw bit pattern, copied with memcpy because reading it through an integer pointer
// would break the aliasing rules.
void CKvCleanerModule::StatusChanged(LONG busy_code, double percent) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::vector<BYTE> record(16);
  win::Put32(record.data(), kRegCleanerStatus);
  win::Put32(record.data() + 4, static_cast<std::uint32_t>(busy_code));
  std::uint64_t bits = 0;
  static_assert(sizeof bits == sizeof percent);
  std::memcpy(&bits, &percent, sizeof bits);
  win::Put64(record.data() + 8, bits);
  m_subscribers.Broadcast(record);
}

// The row is written after the lock is let go, since the database may wait
// long for its writer lock while callers need the lock for GetAdvice or
// Subscribe; the record follows the row.
void CKvCleanerModule::AdviceReady(const CRegCleanerAdvice& advice) {
  std::u16string statement;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Stored before the record goes out, so a subscriber that answers the record with a request
    // for the advice gets the new one.
    m_lastAdvice = advice;
    statement = AnalyzeStatisticsStatement(advice);
  }
  if (!statement.empty()) ExecuteLocalSql(statement);
  BroadcastType(kRegCleanerAdviceReady);
}

// Same order as AdviceReady: store and build under the lock, write the row without it, then
// announce.
void CKvCleanerModule::ResultsReady(const CRegCleanerAdvice& results, const CRegCleanerAdvice& found) {
  std::u16string statement;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_lastResults = results;
    statement = CleanStatisticsStatement(results, found);
  }
  if (!statement.empty()) ExecuteLocalSql(statement);
  BroadcastType(kRegCleanerResultsReady);
}

HRESULT CKvCleanerModule::Subscribe(const std::u16string& computer_name, const std::u16string& connection_id) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // A refused address never reaches the subscriber list.
  if (!IsAcceptedSubscriberAddress(computer_name, connection_id)) return E_INVALIDARG;
  m_subscribers.Subscribe(computer_name, connection_id, CallerAccount());
  return S_OK;
}

// The caller's account is passed along as in Subscribe. The answer is S_OK whether or not there
// was such a subscription.
HRESULT CKvCleanerModule::UnSubscribe(const std::u16string& computer_name, const std::u16string& connection_id) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_subscribers.UnSubscribe(computer_name, connection_id, CallerAccount());
  return S_OK;
}

// The lock is held throughout, so the worker cannot replace the advice while it is being turned
// into a string.
HRESULT CKvCleanerModule::SerializeAdvice(BSTR* out) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_lastAdvice.ToBstr(out);
}

// Holds a selection to what the last analysis reported. An issue must equal one advised in the
// same category; where that category's advice is empty, all its selected issues go. Returns the
// number dropped.
std::size_t CKvCleanerModule::KeepIssuesOfLastAdvice(CRegCleanerAdvice& selection) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::size_t dropped = 0;
  for (std::size_t category = 0; category < kCategoryCount; ++category) {
    const RegistryIssueList& advised = m_lastAdvice.lists[category];
    RegistryIssueList& list = selection.lists[category];
    const auto end = std::remove_if(list.begin(), list.end(), [&advised](const RegistryIssue& issue) {
      return std::find(advised.begin(), advised.end(), issue) == advised.end();
    });
    // Must be counted before the erase, since remove_if leaves the list's size alone and erase
    // invalidates `end`. With five issues of which two are unknown, `end` is at index 3 and 5 - 3
    // = 2 are dropped.
    dropped += static_cast<std::size_t>(list.end() - end);
    list.erase(end, list.end());
  }
  return dropped;
}

// Hands out a copy, so the caller can go on using it without the lock while a later analysis
// replaces the stored advice.
CRegCleanerAdvice CKvCleanerModule::LastAdvice() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_lastAdvice;
}

HRESULT CKvCleanerModule::SerializeResults(BSTR* out) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_lastResults.ToBstr(out);
}

std::u16string AnalyzeStatisticsStatement(const CRegCleanerAdvice& advice) {
  return StatisticsStatement(kAnalyzeTemplate, 12, advice);
}

// The count after is the found issues that are not among the results; the count before is that
// plus the number of results. With ten found and four of them fixed, six are left and the row gets
// 10 before and 6 after. A result that was not among those found still adds one to the count
// before.
std::u16string CleanStatisticsStatement(const CRegCleanerAdvice& results, const CRegCleanerAdvice& found) {
  try {
    kvdb::CSqlBuilder builder(kCleanTemplate);
    builder.SetParam(1, kvdb::CreateNewIdentity());
    builder.SetParam(2, std::u16string(nq2utils::kLocalComputer));
    builder.SetParam(3, kvdb::CDateTime::GetGurrentUtc().AsOledate());
    for (int i = 0; i < static_cast<int>(kCategoryCount); ++i) {
      const RegistryIssueList& fixed = results.lists[i];
      const RegistryIssueList& seen = found.lists[i];
      const auto left = std::count_if(seen.begin(), seen.end(), [&fixed](const RegistryIssue& issue) {
        return std::find(fixed.begin(), fixed.end(), issue) == fixed.end();
      });
      // Category i fills tag 4 + i and tag 13 + i; category 5, for example, goes to 9 and 18.
      builder.SetParam(4 + i, static_cast<int>(left + static_cast<std::ptrdiff_t>(fixed.size())));
      builder.SetParam(4 + static_cast<int>(kCategoryCount) + i, static_cast<int>(left));
    }
    return builder.CreateSql();
  } catch (const kvdb::CDbError&) {
    return std::u16string();
  }
}
