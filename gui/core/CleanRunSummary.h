// CCleanRunSummary: what the last registry-cleaner operation amounts to,
// one line per registry area with its error count and status icon, and a
// total line that also says what kind of operation produced it. The
// application object builds one after every operation; the registry
// result pages and the details dialog keep and show copies.
#pragma once

#include <QList>
#include <QString>

#include "common/records/RegCleanerAdvice.h"
#include "gui/foundation/Translation.h"

// What produced a summary.
enum CleanSummaryKind : int {
  CleanSummaryNone = 0,
  CleanSummaryClean = 1,
  CleanSummaryScan = 2,
  CleanSummaryRolledBack = 3,
  CleanSummaryStopped = 4,
};

struct CleanSummaryTotal {
  QString icon;
  int kind = CleanSummaryNone;
  int count = 0;
};

struct CleanSummaryArea {
  QString icon;
  QString name;
  int count = 0;
};

class CCleanRunSummary : public CTranslatable {
 public:
  CCleanRunSummary();
  CCleanRunSummary(const CCleanRunSummary& other);
  CCleanRunSummary& operator=(const CCleanRunSummary& other);

  void Clear();
  void SetTotal(const QString& icon, int kind, int count);
  void AddArea(const QString& icon, const QString& name, int count);
  void SetRolledBack();
  void SetStopped();

  const CleanSummaryTotal& Total() const { return m_total; }
  const QList<CleanSummaryArea>& Areas() const { return m_areas; }

 private:
  CleanSummaryTotal m_total;
  QList<CleanSummaryArea> m_areas;
};

// The skin image of a status: an analysis is poor from 10 errors, good from
// 5; every other kind is excellent whatever the count.
QString CleanStatusIconName(int count, int kind);

// Fills `summary` from an advice: the total over the nine lists and one
// line per area in the pages' order (startup first, class registrations
// fifth).
void BuildCleanSummary(const CRegCleanerAdvice& advice, int kind, CCleanRunSummary& summary);
