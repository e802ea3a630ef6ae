// The registry cleaner's run summary (CleanRunSummary.h).
#include "gui/core/CleanRunSummary.h"

#include <array>

namespace {

// Reduces an advice to numbers: one total and one line per registry area, each with a count and an
// icon. BuildCleanSummary walks a fixed table that pairs each title with its advice list, so the
// display order is independent of the order in the advice. Operations that end without findings to
// count, a rollback or a stop, leave only a total of 0 and no areas.
struct AreaLine {
  const char* title;
  ERegCleanerCategoryIndex list;
};

// The order in which the pages list the areas; not the advice's.
constexpr std::array<AreaLine, kCategoryCount> kAreaLines{{
    {"StartUp", kStartup},
    {"Shared DLLs", kSharedDlls},
    {"Fonts", kFonts},
    {"Application Info", kApplicationInfo},
    {"COM/ActiveX", kComActiveX},
    {"File Extensions", kFileExtensions},
    {"Shared Folders", kSharedFolders},
    {"Help Files", kHelpFiles},
    {"Most Recently Used Lists", kMruList},
}};

constexpr int kPoorFrom = 10;
constexpr int kGoodFrom = 5;

}  // namespace

CCleanRunSummary::CCleanRunSummary() : CTranslatable(kProgramTranslationContext) {}

CCleanRunSummary::CCleanRunSummary(const CCleanRunSummary& other)
    : CTranslatable(other.Context()), m_total(other.m_total), m_areas(other.m_areas) {}

// Copies the total and the areas only; the translation context stays the target's own.
CCleanRunSummary& CCleanRunSummary::operator=(const CCleanRunSummary& other) {
  if (this == &other) return *this;
  m_total = other.m_total;
  m_areas = other.m_areas;
  return *this;
}

void CCleanRunSummary::Clear() {
  m_total = CleanSummaryTotal{};
  m_areas.clear();
}

void CCleanRunSummary::SetTotal(const QString& icon, int kind, int count) { m_total = {icon, kind, count}; }

void CCleanRunSummary::AddArea(const QString& icon, const QString& name, int count) {
  m_areas.append({icon, name, count});
}

void CCleanRunSummary::SetRolledBack() {
  Clear();
  SetTotal(CleanStatusIconName(0, CleanSummaryRolledBack), CleanSummaryRolledBack, 0);
}

void CCleanRunSummary::SetStopped() {
  Clear();
  SetTotal(CleanStatusIconName(0, CleanSummaryStopped), CleanSummaryStopped, 0);
}

QString CleanStatusIconName(int count, int kind) {
  if (kind == CleanSummaryScan) {
    // The higher limit is tested first, since 12 would also pass the lower one. 10 is poor, 9 and
    // 5 are good, 4 is excellent.
    if (count >= kPoorFrom) return QStringLiteral("status_poor_16.png");
    if (count >= kGoodFrom) return QStringLiteral("status_good_16.png");
  }
  return QStringLiteral("status_excellent_16.png");
}

void BuildCleanSummary(const CRegCleanerAdvice& advice, int kind, CCleanRunSummary& summary) {
  // AddArea appends, so without this a reused summary would keep its old lines.
  summary.Clear();
  int total = 0;
  for (const auto& list : advice.lists) total += static_cast<int>(list.size());
  summary.SetTotal(CleanStatusIconName(total, kind), kind, total);
  for (const AreaLine& line : kAreaLines) {
    // Each area is judged by its own count: in a scan with three areas of 4 errors, the total of
    // 12 is poor while each area is excellent.
    const int count = static_cast<int>(advice.lists[line.list].size());
    summary.AddArea(CleanStatusIconName(count, kind), QString::fromStdU16String(TranslateString(summary, line.title)),
                    count);
  }
}
