#include "gui/foundation/StatSummary.h"

#include <algorithm>
#include <cmath>

CStatSummary::CStatSummary(const QList<double>& values) { Summarize(values); }

CStatSummary::CStatSummary(const QList<QList<double>>& lists) {
  QList<double> values;
  for (const QList<double>& list : lists) values += list;
  Summarize(values);
}

CStatSummary::CStatSummary(int key, const QList<CStatRecord>& records) {
  QList<double> values;
  values.reserve(records.size());
  for (const CStatRecord& record : records) values.append(record.Value(key));
  Summarize(values);
}

void CStatSummary::Summarize(const QList<double>& values) {
  m_count = static_cast<int>(values.size());
  if (values.isEmpty()) return;
  const auto [minimum, maximum] = std::minmax_element(values.begin(), values.end());
  m_minimum = *minimum;
  m_maximum = *maximum;
  double sum = 0;
  for (double value : values) sum += value;
  m_mean = sum / m_count;
  if (m_count == 1) return;
  double squares = 0;
  for (double value : values) squares += (value - m_mean) * (value - m_mean);
  m_deviation = std::sqrt(squares / (m_count - 1));
}
