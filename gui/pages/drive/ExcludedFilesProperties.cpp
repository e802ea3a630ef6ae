/*
 * Shows a drive as a tree of check boxes and turns the checks into a list of excluded paths. Load
 * builds a root with a placeholder child, then walks the engine's paths down the tree, which lists
 * the folders on the way; other folders are read when they are expanded or activated. A user's
 * check goes through TreeItemChanged up to the ancestors and down to the children, and Save
 * collects the checked paths. The page's own check and icon changes run with m_updating set,
 * because the tree's change signal would otherwise treat them as the user's.
 */
#include "gui/pages/drive/ExcludedFilesProperties.h"

#include <QGridLayout>
#include <QTreeWidget>

#include <algorithm>
#include <utility>
#include <vector>

#include "gui/clients/Nq2EngineInterface.h"
#include "gui/core/ModelDefrager.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/FileTypeIcons.h"
#include "gui/foundation/GridRows.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/WaitCursorGuard.h"
#include "gui/pages/drive/FileBrowser.h"

namespace {

const QString kPlaceholderText = QStringLiteral("**********");
// Taken away from fixed entries. Without ItemIsEnabled the user cannot toggle the box, and
// SetChildCheckStates passes over the item too.
constexpr Qt::ItemFlags kFixedFlagsRemoved = Qt::ItemIsEnabled | Qt::ItemIsSelectable;

// Sets `updating` for a scope, so that the page's own check changes do not
// come back through its change handler.
class CUpdatingScope {
 public:
  // The earlier value is kept because scopes nest: Load holds one while SetPlaceholder opens
  // another, and leaving the inner one must put back true, not false.
  explicit CUpdatingScope(bool& flag) : m_flag(flag), m_was(flag) { m_flag = true; }
  ~CUpdatingScope() { m_flag = m_was; }
  CUpdatingScope(const CUpdatingScope&) = delete;
  CUpdatingScope& operator=(const CUpdatingScope&) = delete;

 private:
  bool& m_flag;
  bool m_was;
};

// Entries of one folder, by lower-cased name; the name as found kept.
using Entries = std::vector<std::pair<QString, QString>>;

// The key is the lower-cased name, so "alpha" comes before "Beta". Being stable, the sort leaves
// names with equal keys in the order they were found.
void SortEntries(Entries& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// The dot is part of the result: "a.tar.gz" gives ".gz", and a name without a dot gives an empty
// string.
QString Extension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot);
}

}  // namespace

CExcludedFilesProperties::CExcludedFilesProperties(const DriveSettingsSources& sources, QWidget* parent,
                                                   Qt::WindowFlags flags)
    : CAdvancedDrivePage(sources, parent, flags), CTranslatable(kProgramTranslationContext) {
  auto text = [this](const char* source) { return QString::fromStdU16String(TranslateString(*this, source)); };
  m_learnMore = new CClickHereWidget(this);
  m_learnMore->SetHelpKey(QStringLiteral("ExcludedSettingsLearnMore"));
  m_infoIcon = new CAccLabel(this);
  m_infoIcon->setPixmap(LoadSkinPixmap(QStringLiteral("bullet_info_20.png")));
  m_explanation = new CAccLabel(
      text("You can exclude files from the optimization pass. If selected, Calvorix will not move these files."), this);
  m_explanation->setWordWrap(true);
  m_tree = new QTreeWidget(this);
  m_tree->setAccessibleName(text("Excluded Files"));
  m_tree->setColumnCount(1);
  m_tree->setHeaderHidden(true);
  // Equal heights let the view lay out a large folder without measuring each row.
  m_tree->setUniformRowHeights(true);
  // Keeps the order in which Populate adds the items: folders first, then files.
  m_tree->setSortingEnabled(false);
  m_tree->setAutoScroll(true);
  m_tree->setItemsExpandable(true);
  m_tree->setSelectionMode(QAbstractItemView::SingleSelection);

  auto* grid = new QGridLayout(this);
  grid->addWidget(m_learnMore, 0, 1, Qt::AlignRight | Qt::AlignTop);
  int row = 1;
  AddGridRow(grid, text("Files excluded from optimization"), row, 0, 1, 2);
  grid->addWidget(m_infoIcon, 3, 0);
  grid->addWidget(m_explanation, 3, 1);
  grid->addWidget(m_tree, 4, 0, 1, 2);
  grid->setColumnStretch(1, 1);

  // Activating an item lists it as well, even if it is not expanded. Populate returns at once for
  // a folder already listed, so the two routes do not add children twice.
  connect(m_tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { TreeItemExpanded(item); });
  connect(m_tree, &QTreeWidget::itemExpanded, this, &CExcludedFilesProperties::TreeItemExpanded);
  // This signal comes for any change of item data, icons included, not just for check boxes; hence
  // the m_updating test in the handler.
  connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { TreeItemChanged(item); });
  connect(m_tree, &QTreeWidget::itemCollapsed, this, &CExcludedFilesProperties::TreeItemCollapse);
  m_updating = false;
}

bool CExcludedFilesProperties::IsPlaceholder(const QTreeWidgetItem* item) {
  return item && item->data(0, kPlaceholderRole).toBool();
}

bool CExcludedFilesProperties::IsFixed(const QTreeWidgetItem* item) {
  return item && item->data(0, kFixedRole).toBool();
}

// Adds the placeholder or, with `remove`, takes it away. Removal looks at the first child alone,
// which is enough because the placeholder is added while the folder is still empty.
void CExcludedFilesProperties::SetPlaceholder(QTreeWidgetItem* item, bool remove) {
  if (remove) {
    // takeChild hands the item over to the caller, so it has to be deleted here.
    if (IsPlaceholder(item->child(0))) delete item->takeChild(0);
    return;
  }
  // Marks the folder as not listed yet and makes it expandable; it is no
  // entry of the drive, so it can be neither checked nor saved.
  auto* placeholder = new QTreeWidgetItem(QStringList(kPlaceholderText));
  // Leaving out ItemIsUserCheckable is what makes SetChildCheckStates skip the placeholder.
  placeholder->setFlags(Qt::ItemIsEnabled);
  placeholder->setData(0, kPlaceholderRole, true);
  CUpdatingScope updating(m_updating);
  item->addChild(placeholder);
}

// An item without children counts as populated, because IsPlaceholder is false for a null child.
// So files, and folders found empty, are not read again.
bool CExcludedFilesProperties::IsPopulated(const QTreeWidgetItem* item) const { return !IsPlaceholder(item->child(0)); }

// Builds the path from the item upwards. Under a root shown as "C:\", the item "a.txt" in "Temp"
// grows to "Temp\a.txt" and then to "C:\Temp\a.txt"; the root's own backslash is not doubled.
QString CExcludedFilesProperties::GetItemPath(const QTreeWidgetItem* item) const {
  QString path = item->text(0);
  for (const QTreeWidgetItem* ancestor = item->parent(); ancestor; ancestor = ancestor->parent()) {
    const QString text = ancestor->text(0);
    path = text.endsWith(QLatin1Char('\\')) ? text + path : text + QLatin1Char('\\') + path;
  }
  return path;
}

HRESULT CExcludedFilesProperties::Load(TStringList keys) {
  // The page shows one drive's tree, so an empty list or several drives are refused and the tree
  // stays as it was.
  if (keys.size() != 1) return E_FAIL;
  return Load(keys.front());
}

HRESULT CExcludedFilesProperties::Load(std::u16string key) {
  {
    CUpdatingScope updating(m_updating);
    m_tree->clear();
    // The root's text is also the start of the paths that GetItemPath builds and FindItemByPath
    // matches, so it is more than a label.
    auto* root = new QTreeWidgetItem(QStringList(QString::fromStdU16String(Model().FindDriveDisplayName(key))));
    root->setCheckState(0, Qt::Unchecked);
    root->setIcon(0, LoadSkinPixmap(QStringLiteral("drive_idle.png")));
    m_tree->addTopLevelItem(root);
    SetPlaceholder(root, false);
  }
  const DriveEntry* drive = Model().FindDrive(key);
  TStringList list;
  // A failed read counts as an empty list: the tree stays usable with nothing checked, and Load
  // still returns S_OK. A key the model does not know is passed to the engine as it is.
  if (FAILED(Engine().GetExcludedFilesAndDirs(drive ? drive->volumeGuid : key, &list))) list.clear();
  if (!list.empty()) ApplyExcludedList(list);
  return S_OK;
}

// Replaces the placeholder with the folder's real entries. The placeholder goes before the search
// starts, so a folder that cannot be read ends up empty and is not tried again until the next
// Load.
void CExcludedFilesProperties::Populate(QTreeWidgetItem* item) {
  if (IsPopulated(item)) return;
  SetPlaceholder(item, true);
  CWaitCursorGuard wait;
  Entries folders, files;
  CFileBrowser browser;
  const std::u16string path = GetItemPath(item).toStdU16String();
  for (bool found = browser.FindFirst(path); found; found = browser.FindNext()) {
    WIN32_FIND_DATAW data;
    browser.GetFindData(&data);
    const QString name = QString::fromStdU16String(browser.GetFileName());
    // The folder's links to itself and its parent would otherwise let the tree be expanded without
    // end.
    if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
    ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? folders : files).emplace_back(name.toLower(), name);
  }
  browser.Close();
  SortEntries(folders);
  SortEntries(files);

  // The new children take the folder's state without the change handler
  // (which would recompute the ancestors once per child).
  CUpdatingScope updating(m_updating);
  // A checked folder stands for its whole content, so children listed later start checked. A
  // partly checked folder gives its children unchecked boxes, since its state does not tell which
  // of them are meant.
  const Qt::CheckState state = item->checkState(0) == Qt::Checked ? Qt::Checked : Qt::Unchecked;
  CFileTypeIcons& icons = CFileTypeIcons::Instance();
  const QPixmap folder_icon = icons.GetFolderIcon(true);
  for (const auto& [lower, name] : folders) {
    auto* child = new QTreeWidgetItem(QStringList(name));
    child->setCheckState(0, state);
    child->setIcon(0, folder_icon);
    item->addChild(child);
    // Each subfolder gets its own placeholder, so it can be expanded without having been read. It
    // may turn out to be empty.
    SetPlaceholder(child, false);
  }
  for (const auto& [lower, name] : files) {
    QPixmap icon = icons.GetIcon(Extension(name).toStdU16String(), false);
    if (icon.isNull()) icon = icons.GetDefaultFileIcon();
    auto* child = new QTreeWidgetItem(QStringList(name));
    child->setCheckState(0, state);
    child->setIcon(0, icon);
    item->addChild(child);
  }
}

void CExcludedFilesProperties::TreeItemExpanded(QTreeWidgetItem* item) {
  if (!item) return;
  // The root has no parent and so keeps its drive icon.
  if (item->parent() && item->childCount() > 0) {
    // Setting an icon raises itemChanged. Without the scope, merely expanding a partly checked
    // folder would reach TreeItemChanged, which would check it and its whole content.
    CUpdatingScope updating(m_updating);
    item->setIcon(0, CFileTypeIcons::Instance().GetFolderIcon(false));
  }
  Populate(item);
}

void CExcludedFilesProperties::TreeItemCollapse(QTreeWidgetItem* item) {
  if (!item || !item->parent() || item->childCount() == 0) return;
  CUpdatingScope updating(m_updating);
  item->setIcon(0, CFileTypeIcons::Instance().GetFolderIcon(true));
}

void CExcludedFilesProperties::TreeItemChanged(QTreeWidgetItem* item) {
  // The checkable test leaves out the placeholder.
  if (m_updating || !item || !(item->flags() & Qt::ItemIsUserCheckable)) return;
  CUpdatingScope updating(m_updating);
  // A partly checked state has no meaning as a user's choice, so it becomes checked before it is
  // passed on to the children.
  if (item->checkState(0) == Qt::PartiallyChecked) item->setCheckState(0, Qt::Checked);
  UpdateParentCheckStates(item);
  SetChildCheckStates(item, item->checkState(0) == Qt::Checked);
}

// Works out the ancestors' states from the bottom up, so that each level reads states already
// brought up to date. With three user entries of which two are checked, the folder is partly
// checked; with all three it is checked. The caller must hold an updating scope.
void CExcludedFilesProperties::UpdateParentCheckStates(QTreeWidgetItem* item) {
  for (QTreeWidgetItem* ancestor = item->parent(); ancestor; ancestor = ancestor->parent()) {
    // Fixed children are the engine's, not the user's choice: they never
    // make a folder checked (it would be saved as an exclusion). A folder
    // holding only fixed entries shows partly checked unless the user's own
    // choice checked it.
    int checked = 0, marked = 0, counted = 0, fixed = 0;
    for (int i = 0; i < ancestor->childCount(); ++i) {
      const QTreeWidgetItem* child = ancestor->child(i);
      if (IsPlaceholder(child)) continue;
      if (IsFixed(child)) {
        ++fixed;
        continue;
      }
      ++counted;
      const Qt::CheckState state = child->checkState(0);
      if (state == Qt::Checked) ++checked;
      // A partly checked subfolder counts as marked but not as checked, so it makes the folders
      // above it partly checked too.
      if (state != Qt::Unchecked) ++marked;
    }
    Qt::CheckState state = Qt::PartiallyChecked;
    if (counted == 0) {
      // With no entries to judge by, the folder keeps its own state and the walk goes on to the
      // next ancestor.
      if (fixed == 0 || ancestor->checkState(0) == Qt::Checked) continue;
    } else if (checked == counted) {
      state = Qt::Checked;
    } else if (marked == 0 && fixed == 0) {
      state = Qt::Unchecked;
    }
    ancestor->setCheckState(0, state);
  }
}

// Reaches the items listed so far; folders not yet listed take over the state in Populate. Like
// UpdateParentCheckStates, it relies on the caller's updating scope.
void CExcludedFilesProperties::SetChildCheckStates(QTreeWidgetItem* item, bool checked) {
  for (int i = 0; i < item->childCount(); ++i) {
    QTreeWidgetItem* child = item->child(i);
    const Qt::ItemFlags flags = child->flags();
    if ((flags & Qt::ItemIsEnabled) && (flags & Qt::ItemIsUserCheckable))
      child->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    SetChildCheckStates(child, checked);
  }
}

// Lists the folder if needed and leaves it expanded, so after Load the excluded entries can be
// seen without searching for them. Names match without regard to case.
QTreeWidgetItem* CExcludedFilesProperties::FindChildItem(const QString& name, QTreeWidgetItem* parent) {
  Populate(parent);
  parent->setExpanded(true);
  for (int i = 0; i < parent->childCount(); ++i) {
    QTreeWidgetItem* child = parent->child(i);
    if (!IsPlaceholder(child) && child->text(0).compare(name, Qt::CaseInsensitive) == 0) return child;
  }
  return nullptr;
}

QTreeWidgetItem* CExcludedFilesProperties::FindItemByPath(const QString& path) {
  QTreeWidgetItem* item = m_tree->topLevelItem(0);
  if (!item) return nullptr;
  const QString root = item->text(0);
  // An empty root text would match any path, so it is refused, as is a path on another drive.
  if (root.isEmpty() || path.left(root.size()).compare(root, Qt::CaseInsensitive) != 0) return nullptr;
  // Skipping empty parts makes the split work whether or not the root ends in a backslash. For the
  // root "C:\", "C:\Temp\a.txt" gives "Temp" and "a.txt"; the root path alone gives no parts and
  // so the root item.
  const QStringList parts = path.mid(root.size()).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  for (const QString& part : parts) {
    item = FindChildItem(part, item);
    if (!item) return nullptr;
  }
  return item;
}

void CExcludedFilesProperties::ApplyExcludedList(const TStringList& list) {
  for (const std::u16string& entry : list) {
    // The engine marks its unmovable files with one leading "?"; a "?"
    // further in belongs to the path (a volume GUID path holds one).
    const bool fixed = !entry.empty() && entry.front() == u'?';
    const QString path = QString::fromStdU16String(fixed ? entry.substr(1) : entry);
    QTreeWidgetItem* item = FindItemByPath(path);
    // An entry no longer found on the drive is passed over, and as Save writes what the tree
    // holds, it drops out of the stored list.
    if (!item) continue;
    CUpdatingScope updating(m_updating);
    item->setCheckState(0, Qt::Checked);
    if (fixed) {
      item->setFlags(item->flags() & ~kFixedFlagsRemoved);
      item->setData(0, kFixedRole, true);
    }
    // The fixed role must be set before this call, or the entry would count as the user's choice
    // and could turn its folder checked.
    UpdateParentCheckStates(item);
    SetChildCheckStates(item, true);
  }
}

// A null item starts at the top level.
void CExcludedFilesProperties::CollectCheckedPaths(TStringList& list, const QTreeWidgetItem* item) const {
  const int count = item ? item->childCount() : m_tree->topLevelItemCount();
  for (int i = 0; i < count; ++i) {
    const QTreeWidgetItem* child = item ? item->child(i) : m_tree->topLevelItem(i);
    // The engine keeps its unmovable files itself: written back they would
    // become the user's own exclusions.
    if (IsPlaceholder(child) || IsFixed(child)) continue;
    // A checked folder is written as one path and not searched further: with "C:\Temp" checked,
    // "C:\Temp\a.txt" gets no entry of its own. Folders in another state are searched for checked
    // items below them.
    if (child->checkState(0) == Qt::Checked) {
      list.push_back(GetItemPath(child).toStdU16String());
    } else if (child->childCount() > 0) {
      CollectCheckedPaths(list, child);
    }
  }
}

TStringList CExcludedFilesProperties::CheckedPaths() const {
  TStringList list;
  CollectCheckedPaths(list, nullptr);
  return list;
}

HRESULT CExcludedFilesProperties::Save(std::u16string key) {
  // Without a loaded tree there is nothing to save; going on would replace the engine's list with
  // an empty one.
  if (!m_tree->topLevelItem(0)) return S_OK;
  const DriveEntry* drive = Model().FindDrive(key);
  // The list replaces the stored one as a whole, so an empty list clears the user's exclusions.
  // Success codes other than S_OK are reported as S_OK.
  const HRESULT result = Engine().SetExcludedFilesAndDirs(drive ? drive->volumeGuid : key, CheckedPaths());
  return FAILED(result) ? result : S_OK;
}
