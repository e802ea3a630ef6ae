// The call log of the controllers' recording stand-ins: each call as
// "Name(arg,arg)", tuple and record arguments as "*", and what an operation
// answering bool returns (true unless set). Stand-ins of several areas can
// share one log, so that a test sees their calls in the order they came.
#pragma once

#include <QString>
#include <QStringList>
#include <list>
#include <map>
#include <string>
#include <vector>

class CCallRecorder {
 public:
  // Writes into `shared`'s log when given, else into its own.
  explicit CCallRecorder(CCallRecorder* shared = nullptr) : m_log(shared ? shared->m_log : this) {}
  CCallRecorder(const CCallRecorder&) = delete;
  CCallRecorder& operator=(const CCallRecorder&) = delete;

  const QStringList& Calls() const { return m_log->m_calls; }
  // The calls of one operation, in order.
  QStringList CallsOf(const QString& name) const;
  void ClearCalls() { m_log->m_calls.clear(); }
  void SetResult(const QString& name, bool result) { m_log->m_results[name] = result; }

 protected:
  void Record(const QString& name, const QString& args);
  bool Result(const QString& name) const;
  // "[a;b]".
  static QString JoinList(const std::list<std::u16string>& items);
  static QString JoinNumbers(const std::vector<uint32_t>& numbers);

 private:
  CCallRecorder* m_log;
  QStringList m_calls;
  std::map<QString, bool> m_results;
};
