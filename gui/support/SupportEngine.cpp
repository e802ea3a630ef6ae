// The self-diagnostics engine (see SupportEngine.h): its entry list and
// identifier maps, the identifier texts, and the hand-over to the
// elevation worker through its command line and its results file.
#include "gui/support/SupportEngine.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <limits>

#include "common/program/ProgramFolder.h"
#include "common/translation/ProgramContext.h"
#include "common/translation/Translatable.h"
#include "gui/support/SupportEntries.h"
#include "win/errors.h"
#include "win/fileaccess.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/shell.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

namespace {

// The results file is three short lines and a repair log of a few
// kilobytes; more is not a worker's report.
constexpr qint64 kResultsLimit = 1024 * 1024;
// How long a repair run in the worker may take before it counts as
// failed: the registrations and the service run in seconds.
constexpr auto kWorkerTimeLimit = std::chrono::minutes(5);
// Between two looks at the worker the GUI processes its events.
constexpr DWORD kWorkerPoll = 10;

QString FromWide(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

CSupportEngine::CEntry::CEntry() : CTranslatable(kProgramTranslationContext) {}

QString CSupportEngine::CEntry::Tr(std::string_view source) const { return TranslateText(*this, source); }

QString TranslateText(const CTranslatable& object, std::string_view source) {
  return FromWide(TranslateString(object, source));
}

CSupportEngine::CSupportEngine() : CSupportEngine(ProgramFolder()) {}

CSupportEngine::CSupportEngine(std::u16string program_folder)
    : CTranslatable(kProgramTranslationContext), m_folder(std::move(program_folder)) {
  if (!m_folder.empty() && m_folder.back() != u'\\') m_folder += u'\\';
  // 8 before 7: the order a scan checks them in.
  for (SupportEntryId id : {2, 3, 4, 5, 6, 8, 7}) AppendEntry(CreateEntry(id));
  AppendHostileDriverEntries(*this, m_entries);
}

CSupportEngine::~CSupportEngine() {
  for (CEntry* entry : m_entries) delete entry;
  m_entries.clear();
  m_idOfEntry.clear();
  m_entryOfId.clear();
}

CSupportEngine::CEntry* CSupportEngine::CreateEntry(SupportEntryId id) {
  CEntry* entry = MakeGenericEntry(*this, id);
  if (!entry) return nullptr;
  if (!m_idOfEntry.contains(entry)) m_idOfEntry.insert(entry, id);
  if (!m_entryOfId.contains(id)) m_entryOfId.insert(id, entry);
  return entry;
}

QList<SupportEntryId> CSupportEngine::IdsFromEntries(const EntryList& entries) const {
  QList<SupportEntryId> ids;
  for (CEntry* entry : entries) {
    const auto found = m_idOfEntry.constFind(entry);
    if (found != m_idOfEntry.constEnd()) ids.append(found.value());
  }
  return ids;
}

CSupportEngine::EntryList CSupportEngine::EntriesFromIds(const QList<SupportEntryId>& ids) const {
  EntryList entries;
  for (SupportEntryId id : ids) {
    const auto found = m_entryOfId.constFind(id);
    if (found != m_entryOfId.constEnd()) entries.append(found.value());
  }
  return entries;
}

QString CSupportEngine::ResultsFilePath() const { return FromWide(m_folder + kResultsFile); }

void CSupportEngine::Repair(const EntryList& entries, bool& restart, EntryList& failed, QString& log) {
  EntryList elevated;
  for (CEntry* entry : entries) {
    if (entry->NeedsElevation()) {
      elevated.append(entry);
      continue;
    }
    bool entry_restart = false;
    if (!entry->Fix(log, entry_restart))
      failed.append(entry);
    else if (entry_restart)
      restart = true;
  }
  if (!elevated.isEmpty()) RunElevated(elevated, restart, failed, log);
}

void CSupportEngine::RunElevated(const EntryList& entries, bool& restart, EntryList& failed, QString& log) {
  auto all_failed = [&](std::string_view reason) {
    failed.append(entries);
    log += TranslateText(*this, reason);
  };
  const std::u16string parameters = JoinIds(IdsFromEntries(entries));
  // A results file of an earlier run must never pass for this one's: it
  // goes before the worker starts, or, where this account may not remove
  // it (the program folder is the administrator's), the run's file must
  // be a new one, written after the start.
  const std::u16string results = m_folder + kResultsFile;
  WIN32_FILE_ATTRIBUTE_DATA earlier{};
  const bool stale =
      !DeleteFileW(results.c_str()) && GetFileAttributesExW(results.c_str(), GetFileExInfoStandard, &earlier);

  win::UniqueHandle process(StartHidden(m_folder + kWorkerProgram, parameters, m_folder));
  if (!process) {
    switch (GetLastError()) {
      case ERROR_CANCELLED:
        return all_failed("Administrator rights were not granted. The problems were NOT repaired\n\n");
      case ERROR_ACCESS_DENIED:
        return all_failed(
            "These repairs need the rights of an administrator of this computer. The problems were NOT "
            "repaired\n\n");
      default:
        return all_failed("The repair program could not be started. Repair FAILED\n\n");
    }
  }

  // The GUI stays responsive while the worker runs; the run ends with the
  // worker, or fails when it does not end in time.
  const auto deadline = std::chrono::steady_clock::now() + kWorkerTimeLimit;
  DWORD waited = WAIT_TIMEOUT;
  while ((waited = WaitForSingleObject(process.Get(), kWorkerPoll)) == WAIT_TIMEOUT &&
         std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (waited != WAIT_OBJECT_0) {
    // A worker with the administrator's rights may be beyond this process's
    // reach: it is waited for only once it has been ended.
    if (TerminateProcess(process.Get(), 1)) WaitForSingleObject(process.Get(), INFINITE);
    return all_failed("The repair program did not finish in time. Repair FAILED\n\n");
  }
  WIN32_FILE_ATTRIBUTE_DATA written{};
  const bool rewritten = GetFileAttributesExW(results.c_str(), GetFileExInfoStandard, &written) &&
                         (!stale || written.ftLastWriteTime.dwLowDateTime != earlier.ftLastWriteTime.dwLowDateTime ||
                          written.ftLastWriteTime.dwHighDateTime != earlier.ftLastWriteTime.dwHighDateTime);
  if (!rewritten || !ReadResults(restart, failed, log, &entries))
    all_failed("The repair program did not report its results. Repair FAILED\n\n");
}

bool CSupportEngine::ReadResults(bool& restart, EntryList& failed, QString& log, const EntryList* asked) {
  const std::u16string path = m_folder + kResultsFile;
  win::UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  QByteArray bytes;
  char buffer[4096];
  DWORD got = 0;
  while (bytes.size() < kResultsLimit && ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes.append(buffer, static_cast<qsizetype>(got));
  bytes.truncate(kResultsLimit);
  // Line 1 and line 2 are ASCII; the log is UTF-8.
  const qsizetype first = bytes.indexOf('\n');
  if (first < 0) return false;
  const qsizetype second = bytes.indexOf('\n', first + 1);
  const QByteArray flag = bytes.left(first).trimmed();
  const QByteArray ids = second < 0 ? bytes.mid(first + 1) : bytes.mid(first + 1, second - first - 1);
  bool number = false;
  if (flag.toInt(&number) == 1 && number) restart = true;
  for (CEntry* entry : EntriesFromIds(ParseIds(QString::fromLatin1(ids).toStdU16String())))
    if (!asked || asked->contains(entry)) failed.append(entry);
  if (second >= 0) log += QString::fromUtf8(bytes.mid(second + 1));
  return true;
}

void CSupportEngine::WriteResults(bool restart, const EntryList& failed, const QString& log) {
  QByteArray bytes(restart ? "1" : "0");
  bytes += '\n';
  bytes += QString::fromStdU16String(JoinIds(IdsFromEntries(failed))).toLatin1();
  bytes += '\n';
  bytes += log.toUtf8();
  const std::u16string path = m_folder + kResultsFile;
  win::UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  DWORD written = 0;
  WriteFile(file.Get(), bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::u16string JoinIds(const QList<SupportEntryId>& ids) {
  std::u16string text;
  for (SupportEntryId id : ids) {
    if (!text.empty()) text += u' ';
    text += QString::number(id).toStdU16String();
  }
  return text;
}

SupportEntryId ParseId(std::u16string_view piece) {
  std::size_t i = 0;
  auto is_space = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (i < piece.size() && is_space(piece[i])) ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == u'+' || piece[i] == u'-')) negative = piece[i++] == u'-';
  std::int64_t value = 0;
  constexpr std::int64_t kLimit = static_cast<std::int64_t>(std::numeric_limits<SupportEntryId>::max()) + 1;
  for (; i < piece.size() && piece[i] >= u'0' && piece[i] <= u'9'; ++i)
    value = std::min<std::int64_t>(value * 10 + (piece[i] - u'0'), kLimit);
  value = negative ? -value : std::min<std::int64_t>(value, kLimit - 1);
  return static_cast<SupportEntryId>(value);
}

QList<SupportEntryId> ParseIds(const std::u16string& text) {
  QList<SupportEntryId> ids;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(u' ', start), text.size());
    if (end > start) ids.append(ParseId(std::u16string_view(text).substr(start, end - start)));
    start = end + 1;
  }
  return ids;
}
