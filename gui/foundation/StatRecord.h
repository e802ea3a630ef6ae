// A timed record of numeric samples: two names, a time and values by
// measure key. Records are equal by time and names, ordered by time and
// then first name; the values take no part.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

class CStatRecord {
 public:
  CStatRecord(const QString& first_name, const QString& second_name, const QDateTime& time)
      : m_firstName(first_name), m_secondName(second_name), m_time(time) {}

  QString FirstName() const { return m_firstName; }
  QString SecondName() const { return m_secondName; }
  QDateTime Time() const { return m_time; }
  // 0.0 for a key without a value.
  double Value(int key) const { return m_values.value(key, 0.0); }
  void SetValue(int key, double value) { m_values.insert(key, value); }

  bool operator==(const CStatRecord& other) const {
    return m_time == other.m_time && m_firstName == other.m_firstName && m_secondName == other.m_secondName;
  }
  bool operator<(const CStatRecord& other) const {
    if (m_time != other.m_time) return m_time < other.m_time;
    return m_firstName < other.m_firstName;
  }

 private:
  QString m_firstName;
  QString m_secondName;
  QDateTime m_time;
  QHash<int, double> m_values;
};
