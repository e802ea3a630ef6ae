// CFragDirModel: the tree of the drives' folders and files, listed through
// the platform's FindFirstFileW (image drives are no host folders) one
// folder at a time when first asked, folders first and names without
// regard to case. Its third column is a file's number of fragments, which
// the count worker asks the engine for; until the answer comes the cell
// reads "…" and the file cannot be picked. Files of one extent or none are
// greyed out. Counts are kept until the drive changes or Clear.
//
// Columns: 0 name, 1 size, 2 fragments, 3 date of last change.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QSet>

#include <memory>
#include <vector>

#include "gui/foundation/Translation.h"
#include "gui/pages/drive/FragmentCountWorker.h"

class CNq2EngineInterface;

// The engine's count of a file's extents through the program's engine
// client (callable from the worker's thread): an empty path counts 1
// without asking the engine.
CFragmentCountWorker::Counter EngineFragmentCounter(CNq2EngineInterface* engine);

class CFragDirModel : public QAbstractItemModel, public CTranslatable {
  Q_OBJECT

 public:
  enum EColumn { ColumnName, ColumnSize, ColumnFragments, ColumnDate, ColumnCount };
  // The count of a file not counted yet.
  static constexpr int kPending = -2;

  // `roots`: the top-level entries (drive roots ending in a backslash).
  CFragDirModel(const QStringList& roots, CFragmentCountWorker::Counter counter, QObject* parent = nullptr);
  ~CFragDirModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  bool IsFolder(const QModelIndex& index) const;
  // The full path with backslashes.
  QString FilePath(const QModelIndex& index) const;
  QModelIndex IndexOfPath(const QString& path) const;
  // The known count of a file (1 for a folder or an invalid index), or
  // kPending after asking the worker for it.
  int GetFragmentCount(const QModelIndex& index) const;
  // Asks for the counts of all files of a listed or unlisted folder.
  void CountFolder(const QModelIndex& folder) const;
  // Forgets every count and listing; answers still on their way are dropped.
  void Clear();
  // How many counts were asked of the worker (every file once).
  int CountsAsked() const { return m_asked; }

 signals:
  void FragmentCountKnown(const QString& path, int count);

 private:
  struct Node;
  Node* NodeOf(const QModelIndex& index) const;
  void List(Node* node) const;
  QModelIndex IndexOf(const Node* node, int column) const;
  void TakeAnswer(quint64 generation, const QString& path, int count);

  QStringList m_roots;
  std::vector<std::unique_ptr<Node>> m_top;
  mutable QHash<QString, int> m_counts;
  mutable QSet<QString> m_pending;
  mutable int m_asked = 0;
  quint64 m_generation = 1;
  std::unique_ptr<CFragmentCountWorker> m_worker;
};
