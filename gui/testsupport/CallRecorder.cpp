/*
 * Keeps the calls as texts and answers from preset results, working through m_log so that
 * recorders sharing a log see the same calls and results.
 */
#include "gui/testsupport/CallRecorder.h"

QStringList CCallRecorder::CallsOf(const QString& name) const {
  QStringList found;
  // The bracket ends the name, so asking for "Scan" doesn't also find "ScanAll(1)".
  const QString prefix = name + QLatin1Char('(');
  for (const QString& call : Calls())
    if (call.startsWith(prefix)) found << call;
  return found;
}

void CCallRecorder::Record(const QString& name, const QString& args) {
  m_log->m_calls << name + QLatin1Char('(') + args + QLatin1Char(')');
}

bool CCallRecorder::Result(const QString& name) const {
  auto found = m_log->m_results.find(name);
  return found == m_log->m_results.end() ? true : found->second;
}

QString CCallRecorder::JoinList(const std::list<std::u16string>& items) {
  QStringList texts;
  for (const std::u16string& item : items) texts << QString::fromStdU16String(item);
  return QStringLiteral("[") + texts.join(QLatin1Char(';')) + QStringLiteral("]");
}

// 7 and 42 give "[7;42]", and an empty vector gives "[]".
QString CCallRecorder::JoinNumbers(const std::vector<uint32_t>& numbers) {
  QStringList texts;
  for (uint32_t number : numbers) texts << QString::number(number);
  return QStringLiteral("[") + texts.join(QLatin1Char(';')) + QStringLiteral("]");
}
