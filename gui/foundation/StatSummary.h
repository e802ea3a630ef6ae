// Count, minimum, maximum, mean and sample standard deviation (n - 1) of a
// series of values, all 0 for an empty series.
#pragma once

#include <QList>

#include "gui/foundation/StatRecord.h"

class CStatSummary {
 public:
  explicit CStatSummary(const QList<double>& values);
  // All the lists' values together, list after list.
  explicit CStatSummary(const QList<QList<double>>& lists);
  // Each record's value for the key (0.0 where it has none), in list order.
  CStatSummary(int key, const QList<CStatRecord>& records);

  int Count() const { return m_count; }
  double Minimum() const { return m_minimum; }
  double Maximum() const { return m_maximum; }
  double Mean() const { return m_mean; }
  double Deviation() const { return m_deviation; }

 private:
  void Summarize(const QList<double>& values);

  int m_count = 0;
  double m_minimum = 0;
  double m_maximum = 0;
  double m_mean = 0;
  double m_deviation = 0;
};
