/*
 * Presents folders and files as a tree model that reads a folder when its children are first asked
 * for and counts file fragments on a worker thread. Views call data and flags, which ask
 * GetFragmentCount; an unknown count is posted to the worker and reported as pending. The answer
 * is queued back to the model's thread, where TakeAnswer stores it and announces the change. Model
 * indexes carry raw pointers to nodes owned by their parents, so nodes may go away only inside a
 * model reset, as in Clear.
 */
#include "gui/pages/drive/FragDirModel.h"

#include <QDateTime>

#include <algorithm>

#include "common/translation/FormatArg.h"
#include "gui/clients/Nq2EngineInterface.h"
#include "gui/foundation/FileTypeIcons.h"
#include "gui/pages/drive/FileBrowser.h"

// `row` is the node's place among its siblings, kept so that an index can be made without a
// search. `listed` says that `children` is final, even if empty; files are created with it set.
struct CFragDirModel::Node {
  QString name;
  bool folder = true;
  bool listed = false;
  qint64 size = 0;
  FILETIME written{};
  Node* parent = nullptr;
  int row = 0;
  std::vector<std::unique_ptr<Node>> children;
};

namespace {

QString JoinPath(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('\\')) ? folder + name : folder + QLatin1Char('\\') + name;
}

}  // namespace

// An empty path is answered with 1, which the model shows as not fragmented, without asking the
// engine. The engine pointer is captured as it is, so it must outlive the counter.
CFragmentCountWorker::Counter EngineFragmentCounter(CNq2EngineInterface* engine) {
  return [engine](const std::u16string& path, uint32_t* count) -> HRESULT {
    if (path.empty()) {
      *count = 1;
      return S_OK;
    }
    return engine->GetFileExtentsCount(path, count);
  };
}

CFragDirModel::CFragDirModel(const QStringList& roots, CFragmentCountWorker::Counter counter, QObject* parent)
    : QAbstractItemModel(parent), CTranslatable(kProgramTranslationContext), m_roots(roots) {
  for (const QString& root : roots) {
    auto node = std::make_unique<Node>();
    node->name = root;
    node->row = static_cast<int>(m_top.size());
    m_top.push_back(std::move(node));
  }
  // Answers arrive on the worker thread; the model takes them on its own.
  m_worker = std::make_unique<CFragmentCountWorker>(
      std::move(counter), [this](uint64_t, const std::u16string& path, int count) {
        const quint64 generation = m_generation;
        QMetaObject::invokeMethod(
            this,
            [this, generation, path = QString::fromStdU16String(path), count] { TakeAnswer(generation, path, count); },
            Qt::QueuedConnection);
      });
  m_worker->Start();
}

// The worker's callback uses the model, so the worker is stopped while the members are still
// there.
CFragDirModel::~CFragDirModel() { m_worker->Stop(); }

CFragDirModel::Node* CFragDirModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

QModelIndex CFragDirModel::IndexOf(const Node* node, int column) const {
  return node ? createIndex(node->row, column, const_cast<Node*>(node)) : QModelIndex();
}

// Reads one folder level, once. It is const because the model's const queries trigger it, though
// it changes the node.
void CFragDirModel::List(Node* node) const {
  if (!node || !node->folder || node->listed) return;
  // Set before the search, so a folder that cannot be read stays empty and is not tried again
  // until Clear.
  node->listed = true;
  CFileBrowser browser;
  std::vector<std::unique_ptr<Node>> found;
  for (bool more = browser.FindFirst(FilePath(IndexOf(node, 0)).toStdU16String()); more; more = browser.FindNext()) {
    WIN32_FIND_DATAW data;
    browser.GetFindData(&data);
    const QString name = QString::fromStdU16String(browser.GetFileName());
    if (name.compare(QLatin1String("."), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String(".."), Qt::CaseInsensitive) == 0)
      continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;  // no links
    auto child = std::make_unique<Node>();
    child->name = name;
    child->folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    child->listed = !child->folder;
    // Joins the two 32-bit halves: high 1 and low 0 give 4294967296 bytes.
    child->size = (static_cast<qint64>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    child->written = data.ftLastWriteTime;
    child->parent = node;
    found.push_back(std::move(child));
  }
  // Folders come before files, and names are ordered without regard to case within each group.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a->folder != b->folder) return a->folder;
    return a->name.compare(b->name, Qt::CaseInsensitive) < 0;
  });
  // Rows can be numbered only after sorting, because IndexOf trusts them.
  for (size_t i = 0; i < found.size(); ++i) found[i]->row = static_cast<int>(i);
  node->children = std::move(found);
}

QModelIndex CFragDirModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= ColumnCount) return {};
  Node* owner = NodeOf(parent);
  if (!owner) return row < static_cast<int>(m_top.size()) ? IndexOf(m_top[row].get(), column) : QModelIndex();
  // Makes sure the children exist before the row is checked against them.
  List(owner);
  return row < static_cast<int>(owner->children.size()) ? IndexOf(owner->children[row].get(), column) : QModelIndex();
}

QModelIndex CFragDirModel::parent(const QModelIndex& child) const {
  const Node* node = NodeOf(child);
  return node ? IndexOf(node->parent, 0) : QModelIndex();
}

int CFragDirModel::rowCount(const QModelIndex& parent) const {
  Node* node = NodeOf(parent);
  if (!node) return static_cast<int>(m_top.size());
  // Children hang below the first column alone, as usual for tree models.
  if (parent.column() > 0) return 0;
  List(node);
  return static_cast<int>(node->children.size());
}

int CFragDirModel::columnCount(const QModelIndex&) const { return ColumnCount; }

bool CFragDirModel::hasChildren(const QModelIndex& parent) const {
  const Node* node = NodeOf(parent);
  if (!node) return !m_top.empty();
  if (!node->folder || parent.column() > 0) return false;
  // A folder not read yet claims to have children, so a view can offer to expand it without a disk
  // access. Once listed, an empty folder answers false.
  return !node->listed || !node->children.empty();
}

bool CFragDirModel::IsFolder(const QModelIndex& index) const {
  const Node* node = NodeOf(index);
  return node && node->folder;
}

// Climbs to the root by recursion. A root's name is used as its full path, so "C:\" and "Temp"
// give "C:\Temp".
QString CFragDirModel::FilePath(const QModelIndex& index) const {
  const Node* node = NodeOf(index);
  if (!node) return {};
  return node->parent ? JoinPath(FilePath(IndexOf(node->parent, 0)), node->name) : node->name;
}

// Finds the node by name, level by level, listing folders on the way. A path that equals a root's
// name has no parts left and gives the root itself.
QModelIndex CFragDirModel::IndexOfPath(const QString& path) const {
  for (const auto& top : m_top) {
    if (!path.startsWith(top->name, Qt::CaseInsensitive)) continue;
    Node* node = top.get();
    for (const QString& part : path.mid(top->name.size()).split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
      List(node);
      const auto found = std::find_if(node->children.begin(), node->children.end(), [&](const auto& child) {
        return child->name.compare(part, Qt::CaseInsensitive) == 0;
      });
      if (found == node->children.end()) return {};
      node = found->get();
    }
    return IndexOf(node, 0);
  }
  return {};
}

// Answers at once, from m_counts or with kPending. A path stays in m_pending until its answer
// comes, so repeated painting of a row does not post it again. Folders count as 1.
int CFragDirModel::GetFragmentCount(const QModelIndex& index) const {
  const Node* node = NodeOf(index);
  if (!node || node->folder) return 1;
  const QString path = FilePath(index);
  if (const auto known = m_counts.find(path); known != m_counts.end()) return *known;
  if (!m_pending.contains(path)) {
    m_pending.insert(path);
    ++m_asked;
    m_worker->Post(path.toStdU16String());
  }
  return kPending;
}

// Asks for the counts of the files directly in the folder, not in its subfolders. The returned
// values are dropped; the call matters because it queues the unknown ones.
void CFragDirModel::CountFolder(const QModelIndex& folder) const {
  Node* node = NodeOf(folder);
  if (!node || !node->folder) return;
  List(node);
  for (const auto& child : node->children)
    if (!child->folder) GetFragmentCount(IndexOf(child.get(), 0));
}

void CFragDirModel::TakeAnswer(quint64 generation, const QString& path, int count) {
  // Answers for paths no longer waited for, such as those from before a Clear, are dropped.
  if (generation != m_generation || !m_pending.remove(path)) return;
  m_counts.insert(path, count);
  const QModelIndex found = IndexOfPath(path);
  // The whole row is announced, not just the fragments cell, because the count also decides in
  // flags whether the file can be picked.
  if (found.isValid()) emit dataChanged(found, found.siblingAtColumn(ColumnCount - 1));
  emit FragmentCountKnown(path, count);
}

// Forgets counts and listings but keeps the roots, so folders are read afresh when next asked for.
// The nodes are freed between the begin and end of the reset, since views hold indexes that point
// to them.
void CFragDirModel::Clear() {
  beginResetModel();
  ++m_generation;
  m_counts.clear();
  m_pending.clear();
  for (auto& top : m_top) {
    top->children.clear();
    top->listed = false;
  }
  endResetModel();
}

QVariant CFragDirModel::data(const QModelIndex& index, int role) const {
  const Node* node = NodeOf(index);
  if (!node) return {};
  const int column = index.column();
  if (role == Qt::DecorationRole && column == ColumnName) {
    CFileTypeIcons& icons = CFileTypeIcons::Instance();
    if (node->folder) return icons.GetFolderIcon(true);
    const qsizetype dot = node->name.lastIndexOf(QLatin1Char('.'));
    QPixmap icon = dot < 0 ? QPixmap() : icons.GetIcon(node->name.mid(dot).toStdU16String(), false);
    return icon.isNull() ? icons.GetDefaultFileIcon() : icon;
  }
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  switch (column) {
    case ColumnName:
      return node->name;
    case ColumnSize:
      // Rounds up to whole KB: 1 byte and 1024 bytes both show 1 KB, 1025 bytes show 2 KB, and an
      // empty file shows 0 KB.
      return node->folder ? QString() : QString::number((node->size + 1023) / 1024) + QStringLiteral(" KB");
    case ColumnFragments: {
      // A folder's cell is one blank, as the file type of folders is.
      if (node->folder) return QStringLiteral(" ");
      const int count = GetFragmentCount(index);
      // Has to come before the next test, so that a count still awaited is not shown as a result.
      if (count == kPending) return QStringLiteral("\u2026");
      if (count < 2) return QString::fromStdU16String(TranslateString(*this, "not fragmented"));
      return QString::fromStdU16String(FormatArgNumber(TranslateString(*this, "%1 fragments"), count).Text());
    }
    case ColumnDate: {
      // Roots are made from their names alone and have no time to show.
      if (node->folder && !node->parent) return {};
      const qint64 ticks = (static_cast<qint64>(node->written.dwHighDateTime) << 32) | node->written.dwLowDateTime;
      // FILETIME counts 100 ns from 1601; Qt counts ms from 1970.
      constexpr qint64 kEpochDifferenceMs = 11644473600000LL;
      // 10000 ticks make one millisecond: 116444736000000000 ticks become 11644473600000 ms, which
      // leaves 0, the start of 1970 in UTC.
      return QDateTime::fromMSecsSinceEpoch(ticks / 10000 - kEpochDifferenceMs, Qt::UTC).toLocalTime();
    }
    default:
      return {};
  }
}

QVariant CFragDirModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static constexpr const char* kHeaders[] = {"Name", "Size", "Fragments", "Date Modified"};
  // The range is checked before the section is used as an index into kHeaders, whose order must
  // match the columns.
  if (section < 0 || section >= ColumnCount) return {};
  return QString::fromStdU16String(TranslateString(*this, kHeaders[section]));
}

// Asking for a file's flags also queues its count if it is unknown. The file stays disabled until
// then, and TakeAnswer's change signal makes the view ask again.
Qt::ItemFlags CFragDirModel::flags(const QModelIndex& index) const {
  const Node* node = NodeOf(index);
  if (!node) return Qt::NoItemFlags;
  // Only a file counted with two fragments or more can be picked.
  if (!node->folder && GetFragmentCount(index) < 2) return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}
