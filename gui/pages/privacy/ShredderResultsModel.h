// CShredderResultsModel: the shredder page's deletion list. One row per
// chosen file (name, folder, modified, size, status); every row reads
// "Deleting" while a run goes on; applied results take shredded files out
// and mark failed ones. Paths are matched as the file system matches them,
// without regard to letter case, so a result always finds its row.
#pragma once

#include <list>
#include <map>
#include <vector>

#include <QModelIndexList>
#include <QString>

#include "common/records/StateToolRecords.h"
#include "gui/core/Nq2TableModelBase.h"
#include "gui/foundation/Translation.h"

class CShredderResultsModel : public CNq2TableModelBase, public CTranslatable {
  Q_OBJECT

 public:
  struct ShredEntry {
    QString name;
    QString folder;       // with its trailing backslash
    double modified = 0;  // OLE date, local time
    double size = 0;
    bool failed = false;
  };

  explicit CShredderResultsModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // True when the path was listed already (then nothing changes).
  bool AddFile(const QString& path, double modified, double size);
  void RemoveSelected(const QModelIndexList& indexes);
  void Clear();
  bool Contains(const QString& path) const { return m_paths.count(path) != 0; }
  // Empty when no row has that number.
  QString PathAt(int row) const;
  void ApplyResults(const std::list<ShredResult>& results);
  void SetDeleting(bool deleting);
  bool IsDeleting() const { return m_deleting; }
  int ShreddedCount() const { return m_shredded; }
  int FailedCount() const { return m_failed; }

  // Folder (with its backslash) and name of a full path.
  static ShredEntry SplitPath(const QString& path);
  // A shredder's file time (UTC) as a local OLE date, as added rows hold it.
  static double LocalDateOfFileTime(uint64_t file_time);

 private:
  struct PathLess {
    bool operator()(const QString& a, const QString& b) const { return a.compare(b, Qt::CaseInsensitive) < 0; }
  };

  void AppendEntry(const QString& path, const ShredEntry& entry);
  void SetEntry(const QString& path, const ShredEntry& entry);
  void RemoveFile(const QString& path);
  QString Tr(const char* text) const { return QString::fromStdU16String(Translate(text)); }

  std::vector<ShredEntry> m_entries;
  std::map<QString, int, PathLess> m_paths;
  int m_shredded = 0;
  int m_failed = 0;
  bool m_deleting = false;
};
