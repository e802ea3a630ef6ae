// The small value types the models and the clients' records share: the
// progress of a running operation and a statistics series.
#pragma once

#include <map>
#include <optional>
#include <utility>

#include <QString>

// The progress of a running operation: absent while none runs.
class ProgressState {
 public:
  struct Value {
    QString text;
    double percent = 0;
  };

  bool IsPresent() const { return m_value.has_value(); }
  void Set(const QString& text, double percent) { m_value = Value{text, percent}; }
  void Clear() { m_value.reset(); }
  // Only while present.
  const QString& Text() const { return m_value->text; }
  double Percent() const { return m_value->percent; }

  friend bool operator==(const ProgressState&, const ProgressState&) = default;
  friend bool operator==(const Value& a, const Value& b) { return a.text == b.text && a.percent == b.percent; }

 private:
  std::optional<Value> m_value;
};

// A statistics series: for each run's OLE date the value before and after
// it. Doubles: some series hold byte totals, which 32 bits cannot.
using HistorySeries = std::map<double, std::pair<double, double>>;
