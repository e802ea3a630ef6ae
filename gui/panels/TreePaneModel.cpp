/*
 * Keeps a tree of nodes mirroring the drives and whichever folders have been listed so far, and
 * serves it through Qt's item model interface. An index carries a raw pointer to its node; NodeOf
 * and IndexOf convert between the two, with the invalid index standing for the hidden root. Disk
 * listings come in through List, reached from fetchMore when a view expands a folder, from
 * refresh, and from the path look-up. Folder sizes are held apart from the nodes, keyed by
 * normalised path, so they survive a refresh.
 */
#include "gui/panels/TreePaneModel.h"

#include <QIcon>
#include <QLocale>
#include <QTimeZone>
#include <algorithm>

#include "gui/foundation/Numbers.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/panels/FileListing.h"
#include "win/fs.h"
#include "win/uniquehandle.h"

// One row of the tree, owned by its parent's children vector. Indexes hold the node's address, so
// it must not move while it lives; holding children by unique_ptr keeps the address fixed when the
// vector shifts or is moved.
struct CTreePaneModel::CNode {
  QString name;  // a drive's as the machine names it: "C:\"
  QString path;  // "/" separators
  bool folder = true;
  bool drive = false;
  double size = 0;
  QDateTime modified;
  CNode* parent = nullptr;
  std::vector<std::unique_ptr<CNode>> children;
  // Set once a listing has been tried, even if it found nothing or failed, so views do not keep
  // asking for more.
  bool listed = false;

  // Searches the parent for this node instead of storing a position, so removing a sibling needs
  // no renumbering. The cost grows with the number of siblings.
  int Row() const {
    if (parent == nullptr) return 0;
    for (size_t i = 0; i < parent->children.size(); ++i)
      if (parent->children[i].get() == this) return static_cast<int>(i);
    return 0;
  }
};

namespace {

// Converts 100 ns ticks since 1601 to a UTC time. There are 10000 ticks in a millisecond, so a
// value 10000000 ticks past the Unix epoch gives 1000 ms, one second into 1970. Zero gives an
// invalid QDateTime, which the date column shows as blank.
QDateTime FromFileTime(const FILETIME& time) {
  const qint64 ticks = (static_cast<qint64>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  if (ticks == 0) return {};
  constexpr qint64 kUnixEpochTicks = 116444736000000000LL;  // 1601 to 1970 in 100 ns
  return QDateTime::fromMSecsSinceEpoch((ticks - kUnixEpochTicks) / 10000, QTimeZone::utc());
}

}  // namespace

std::u16string CTreePaneModel::NativePath(const QString& path) {
  return QString(path).replace(u'/', u'\\').toStdU16String();
}

// The call builds m_root, which NodeOf returns for invalid indexes and other methods dereference
// without a check.
CTreePaneModel::CTreePaneModel(QObject* parent) : QAbstractItemModel(parent) { refresh(); }

CTreePaneModel::~CTreePaneModel() = default;

CTreePaneModel::CNode* CTreePaneModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<CNode*>(index.internalPointer()) : m_root.get();
}

// The root has no index of its own: Qt denotes the top level by an invalid one. A drive's parent
// therefore comes out invalid, as views expect.
QModelIndex CTreePaneModel::IndexOf(CNode* node, int column) const {
  if (node == nullptr || node == m_root.get()) return {};
  return createIndex(node->Row(), column, node);
}

QModelIndex CTreePaneModel::index(int row, int column, const QModelIndex& parent) const {
  const CNode* folder = NodeOf(parent);
  if (row < 0 || column < 0 || column >= ColumnCount || row >= static_cast<int>(folder->children.size())) return {};
  return createIndex(row, column, folder->children[row].get());
}

QModelIndex CTreePaneModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  return IndexOf(NodeOf(child)->parent);
}

int CTreePaneModel::rowCount(const QModelIndex& parent) const {
  // By Qt's convention children hang under column 0 alone.
  if (parent.isValid() && parent.column() != 0) return 0;
  return static_cast<int>(NodeOf(parent)->children.size());
}

int CTreePaneModel::columnCount(const QModelIndex&) const { return ColumnCount; }

// An unlisted folder claims to have children, so the view draws its expander without reading the
// disk. Once listed, an empty folder loses the claim.
bool CTreePaneModel::hasChildren(const QModelIndex& parent) const {
  const CNode* node = NodeOf(parent);
  if (!parent.isValid()) return !node->children.empty();
  return node->folder && (!node->listed || !node->children.empty());
}

// The invalid index never asks for more, because refresh fills in the drives in one go.
bool CTreePaneModel::canFetchMore(const QModelIndex& parent) const {
  const CNode* node = NodeOf(parent);
  return parent.isValid() && node->folder && !node->listed;
}

void CTreePaneModel::fetchMore(const QModelIndex& parent) {
  if (canFetchMore(parent)) List(NodeOf(parent));
}

// Expects a folder without child nodes, since the new rows are announced from row 0 and the vector
// is replaced. Entries are gathered and sorted first, so the views hear of one finished insertion.
void CTreePaneModel::List(CNode* folder) {
  folder->listed = true;
  std::vector<std::unique_ptr<CNode>> found;
  WIN32_FIND_DATAW data{};
  // In Win32 "*.*" also matches names that have no dot.
  const std::u16string pattern = JoinPath(NativePath(folder->path), u"*.*");
  win::UniqueFindHandle find(FindFirstFileW(pattern.c_str(), &data));
  if (find) {
    do {
      const std::u16string name(data.cFileName);
      if (name == u"." || name == u"..") continue;
      // Either attribute alone is enough to leave the entry out.
      if (data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) continue;
      auto node = std::make_unique<CNode>();
      node->name = QString::fromStdU16String(name);
      // A drive's path already ends in "/": "C:/" gives "C:/Data", while "C:/Data" needs the
      // separator to give "C:/Data/x.txt".
      node->path = folder->path.endsWith(u'/') ? folder->path + node->name : folder->path + u'/' + node->name;
      node->folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      node->size = FindDataSize(data.nFileSizeHigh, data.nFileSizeLow);
      node->modified = FromFileTime(data.ftLastWriteTime);
      node->parent = folder;
      found.push_back(std::move(node));
    } while (FindNextFileW(find.Get(), &data));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a->folder != b->folder) return a->folder;
    return a->name.compare(b->name, Qt::CaseInsensitive) < 0;
  });
  // An empty listing would announce rows 0 to -1, which is not a valid range.
  if (found.empty()) return;
  beginInsertRows(IndexOf(folder), 0, static_cast<int>(found.size()) - 1);
  folder->children = std::move(found);
  endInsertRows();
}

void CTreePaneModel::refresh(const QModelIndex& index) {
  if (!index.isValid()) {
    // Replacing the root frees all nodes, so the reset has to bracket it: it tells views to drop
    // the indexes that point into the old tree.
    beginResetModel();
    m_root = std::make_unique<CNode>();
    m_root->listed = true;
    const DWORD drives = GetLogicalDrives();
    for (int letter = 0; letter < 26; ++letter) {
      // Bit 0 is A:, so a mask of 12 (bits 2 and 3) yields C: and D:.
      if (!(drives & (1u << letter))) continue;
      auto drive = std::make_unique<CNode>();
      const QChar name(u'A' + letter);
      drive->name = QString("%1:\\").arg(name);
      drive->path = QString("%1:/").arg(name);
      drive->drive = true;
      drive->parent = m_root.get();
      m_root->children.push_back(std::move(drive));
    }
    endResetModel();
    return;
  }
  CNode* folder = NodeOf(index.siblingAtColumn(0));
  if (!folder->folder) return;
  // The old rows go first, under their own announcement, because List inserts from row 0. Indexes
  // below this folder are invalid afterwards.
  if (!folder->children.empty()) {
    beginRemoveRows(IndexOf(folder), 0, static_cast<int>(folder->children.size()) - 1);
    folder->children.clear();
    endRemoveRows();
  }
  List(folder);
}

// Walks down one path part at a time. For "c:\data\x.txt" the parts are "c:", "data" and "x.txt";
// the first is looked up as "c:\", the way drive nodes are named.
QModelIndex CTreePaneModel::index(const QString& path) {
  const QStringList parts = QString(path).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
  if (parts.isEmpty()) return {};
  CNode* node = m_root.get();
  for (int i = 0; i < parts.size(); ++i) {
    const QString wanted = i == 0 ? parts[0] + u'\\' : parts[i];
    // Listing here inserts rows, so a look-up can change the model and notify its views.
    if (i > 0 && !node->listed) List(node);
    CNode* next = nullptr;
    for (const auto& child : node->children)
      if (child->name.compare(wanted, Qt::CaseInsensitive) == 0) next = child.get();
    if (next == nullptr) return {};
    node = next;
  }
  return IndexOf(node);
}

QString CTreePaneModel::filePath(const QModelIndex& index) const {
  return index.isValid() ? NodeOf(index)->path : QString();
}

bool CTreePaneModel::isDir(const QModelIndex& index) const { return index.isValid() && NodeOf(index)->folder; }

// Deletes on disk first and touches the tree only on success, so a failed call leaves the row in
// place. RemoveDirectoryW refuses a folder that still has contents.
bool CTreePaneModel::remove(const QModelIndex& index) {
  if (!index.isValid()) return false;
  if (m_readOnly) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  CNode* node = NodeOf(index);
  const std::u16string path = NativePath(node->path);
  if (!(node->folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))) return false;
  // Parent and row are taken before the erase, which frees the node.
  CNode* folder = node->parent;
  const int row = node->Row();
  beginRemoveRows(IndexOf(folder), row, row);
  folder->children.erase(folder->children.begin() + row);
  endRemoveRows();
  return true;
}

// Brings spellings of one path to a single key: "C:\Data\" and "c:/data" both give "c:/data", and
// "C:/" gives "c:". Storing and look-up must both go through it.
QString CTreePaneModel::SizeKey(const QString& path) {
  QString key = QString(path).replace(u'\\', u'/').toLower();
  while (key.endsWith(u'/')) key.chop(1);
  return key;
}

void CTreePaneModel::SetFolderSizes(const QHash<QString, double>& sizes) {
  m_folderSizes.clear();
  for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) m_folderSizes.insert(SizeKey(it.key()), it.value());
  FolderSizesChanged(m_root.get());
}

// Reports the size column of one folder's rows, then descends into its subfolders. Unlisted
// folders have no rows to report and end the recursion.
void CTreePaneModel::FolderSizesChanged(CNode* folder) {
  if (folder->children.empty()) return;
  const QModelIndex parent = IndexOf(folder);
  emit dataChanged(index(0, ColumnSize, parent),
                   index(static_cast<int>(folder->children.size()) - 1, ColumnSize, parent), {Qt::DisplayRole});
  for (const auto& child : folder->children)
    if (child->folder) FolderSizesChanged(child.get());
}

QVariant CTreePaneModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const CNode* node = NodeOf(index);
  // Every row has its picture, drives too, so that all rows are as tall.
  if (role == Qt::DecorationRole && index.column() == ColumnName) {
    if (node->drive) return QIcon(LoadSkinPixmap(u"drive_idle.png"_qs));
    return QIcon(node->folder ? ":/images/folder_closed.png" : ":/images/filelight-fileicon.png");
  }
  if (role == Qt::TextAlignmentRole && index.column() == ColumnSize)
    return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  // A screen reader reads the date as the view shows it (the view's
  // delegate writes a date in the locale's short form), not as the value's
  // own text.
  if (role == Qt::AccessibleTextRole && index.column() == ColumnModified && !node->drive && node->modified.isValid())
    return QLocale().toString(node->modified.toLocalTime(), QLocale::ShortFormat);
  // The roles with special handling have returned by now; what follows is display text.
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case ColumnName:
      return node->name;
    case ColumnSize: {
      if (!node->folder) return FormatSizeText(node->size);
      // A file's size comes from its listing, a folder's from the last analysis. Without an entry
      // the cell stays blank instead of claiming zero.
      const auto size = m_folderSizes.constFind(SizeKey(node->path));
      return size == m_folderSizes.cend() ? QString() : FormatSizeText(*size);
    }
    case ColumnType:
      return node->drive ? tr("Drive") : node->folder ? tr("Folder") : tr("File");
    case ColumnModified:
      return node->drive || !node->modified.isValid() ? QVariant() : QVariant(node->modified.toLocalTime());
  }
  return {};
}

QVariant CTreePaneModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case ColumnName:
      return tr("Name");
    case ColumnSize:
      return tr("Size");
    case ColumnType:
      return tr("Type");
    case ColumnModified:
      return tr("Date Modified");
  }
  return {};
}
