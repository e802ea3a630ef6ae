// The self-diagnostics engine: a fixed, ordered list of entries, each of
// which checks one common fault of the suite's own installation (program
// files, the support driver's service, the services' and the libraries'
// COM registrations, drivers known to conflict) and can try to repair it.
// Built into the main program and into the elevation worker, which runs
// the repairs that need the administrator and reports them in a results
// file beside itself.
//
// Every check and repair works on one installation folder: the folder of
// the running program, or the folder a caller names (a test machine's).
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/translation/Translatable.h"

using SupportEntryId = std::int32_t;

class CSupportEngine : public CTranslatable {
 public:
  class CEntry : public CTranslatable {
   public:
    CEntry();
    ~CEntry() override = default;
    virtual QString GetName() = 0;
    virtual QString GetDescription() = 0;
    virtual bool CanFix() = 0;
    virtual bool HasLink() = 0;
    virtual QString GetLink() = 0;
    virtual bool NeedsElevation() = 0;
    // Appends the translated log lines; true when the problem is present.
    virtual bool Check(QString& log) = 0;
    // Sets `restart` false first; true when the repair succeeded, with
    // `restart` set when the computer must restart to complete it.
    virtual bool Fix(QString& log, bool& restart) = 0;
    // The translation of an English log text in the entry's context.
    QString Tr(std::string_view source) const;
  };
  class CGenericEntry;
  class CHostileDriverEntry;

  using EntryList = QList<CEntry*>;

  // The installation in `program_folder` (a machine path ending in a
  // backslash); by default the running program's own folder.
  CSupportEngine();
  explicit CSupportEngine(std::u16string program_folder);
  ~CSupportEngine() override;
  CSupportEngine(const CSupportEngine&) = delete;
  CSupportEngine& operator=(const CSupportEngine&) = delete;

  // A generic entry of the identifiers 2 to 8; null for any other.
  CEntry* CreateEntry(SupportEntryId id);
  EntryList GetEntries() const { return m_entries; }
  QList<SupportEntryId> IdsFromEntries(const EntryList& entries) const;
  EntryList EntriesFromIds(const QList<SupportEntryId>& ids) const;

  // Runs the repairs of `entries` in the elevation worker and merges its
  // outcome: failed entries are added to `failed`, `restart` may be set
  // and the worker's log is appended. Whatever keeps the worker from
  // reporting (a declined prompt, a missing worker, no results, no end in
  // time) counts every entry as failed, with the reason in the log.
  void RunElevated(const EntryList& entries, bool& restart, EntryList& failed, QString& log);
  // A repair run: the repairs of `entries` in order, those that need the
  // administrator's rights (NeedsElevation) together in one worker run
  // after the others. Failed entries are added to `failed` (the worker's
  // after the others'), `restart` is set when a repair asks for it, and
  // every repair's log, a failure's reason included, is appended to `log`.
  void Repair(const EntryList& entries, bool& restart, EntryList& failed, QString& log);
  // Reads the results file of a worker run: line 1 "1" sets `restart`,
  // line 2 the failed identifiers, the rest is appended to `log`. Only the
  // entries in `asked` (when given) are taken as failed. False when there
  // is no results file or it cannot be read.
  bool ReadResults(bool& restart, EntryList& failed, QString& log, const EntryList* asked = nullptr);
  // Writes the results file (the worker's report).
  void WriteResults(bool restart, const EntryList& failed, const QString& log);
  QString ResultsFilePath() const;

  const std::u16string& Folder() const { return m_folder; }

  // The worker's program and its results file, beside the main program.
  static constexpr char16_t kWorkerProgram[] = u"Nq2ElevationWorker.exe";
  static constexpr char16_t kResultsFile[] = u"Nq2ElevationWorkerResults.txt";

 private:
  void AppendEntry(CEntry* entry) { m_entries.append(entry); }

  std::u16string m_folder;
  EntryList m_entries;
  QMap<CEntry*, SupportEntryId> m_idOfEntry;
  QMap<SupportEntryId, CEntry*> m_entryOfId;
};

// The identifiers in decimal, separated by one blank.
std::u16string JoinIds(const QList<SupportEntryId>& ids);
// The identifiers of a text split at blanks; each piece read as a decimal
// integer (leading white space, an optional sign, digits up to the first
// other character; no digits read as 0, beyond 32 bits saturate).
QList<SupportEntryId> ParseIds(const std::u16string& text);
// One identifier read as ParseIds reads each piece.
SupportEntryId ParseId(std::u16string_view piece);

// The translation of an English text in `object`'s context, as a Qt string.
QString TranslateText(const CTranslatable& object, std::string_view source);
