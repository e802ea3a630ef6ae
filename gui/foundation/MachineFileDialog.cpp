#include "gui/foundation/MachineFileDialog.h"

#include <QAbstractFileIconProvider>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "gui/foundation/MachineDriveFiles.h"
#include "gui/foundation/MachineFolders.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/shell.h"
#include "win/uniquehandle.h"

namespace {

// A drive of the machine: its letter's root ("C:\") and that root's host
// folder, for an image drive the stand-in folder through which Qt's file
// classes reach its files (MachineDriveFiles.h). The drive that maps the
// host's own root is a network drive and no place of the machine's.
struct DriveRoot {
  QString machine;
  QString host;
};

std::vector<DriveRoot> BrowsableDrives() {
  std::vector<DriveRoot> drives;
  const DWORD letters = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(letters & (1u << i))) continue;
    const std::u16string root = {static_cast<char16_t>(u'A' + i), u':', u'\\'};
    const UINT type = GetDriveTypeW(root.c_str());
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE && type != DRIVE_CDROM && type != DRIVE_RAMDISK) continue;
    std::filesystem::path host;
    if (win::fs::HostPathOf(root, &host) != ERROR_SUCCESS) {
      if (const QString image = ImageDriveHostRoot(QChar(root[0])); !image.isEmpty())
        drives.push_back({QString::fromStdU16String(root), image});
      continue;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(host, error)) continue;
    drives.push_back({QString::fromStdU16String(root), QDir::cleanPath(QString::fromStdString(host.string()))});
  }
  return drives;
}

bool IsBelow(const QString& path, const QString& folder) {
  return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// The machine's name of a host path on one of `drives`; empty elsewhere.
QString MachinePathOf(const std::vector<DriveRoot>& drives, const QString& hostPath) {
  const QString clean = QDir::cleanPath(hostPath);
  const DriveRoot* best = nullptr;
  for (const DriveRoot& drive : drives)
    if (IsBelow(clean, drive.host) && (!best || drive.host.size() > best->host.size())) best = &drive;
  if (!best) return {};
  QString rest = clean.mid(best->host.size());
  while (rest.startsWith(QLatin1Char('/'))) rest.remove(0, 1);
  return best->machine + QDir::toNativeSeparators(rest).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString HostPathOf(const QString& machinePath) {
  std::filesystem::path host;
  if (win::fs::HostPathOf(machinePath.toStdU16String(), &host) == ERROR_SUCCESS)
    return QString::fromStdString(host.string());
  // On an image drive: the same place below the drive's stand-in folder.
  if (machinePath.size() < 3 || machinePath[1] != QLatin1Char(':') || machinePath[2] != QLatin1Char('\\')) return {};
  const QString root = ImageDriveHostRoot(machinePath[0]);
  if (root.isEmpty()) return {};
  QString rest = machinePath.mid(3);
  rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return rest.isEmpty() ? root : root + QLatin1Char('/') + rest;
}

// The columns of QFileSystemModel's detail view.
constexpr int kSizeColumn = 1, kTypeColumn = 2;

// The default text of a key of the machine's classes; empty without one.
QString ClassesDefault(const QString& key_name) {
  win::UniqueKey key;
  std::u16string value;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key_name.toStdU16String().c_str(), 0, KEY_READ, key.Put()) != 0 ||
      win::registry::ReadString(key.Get(), u"", value) != 0)
    return {};
  return QString::fromStdU16String(value);
}

// The views list only the machine: a folder's entries on its drives, and
// the host folders above a drive's root only as the way down to it (the
// dialog never shows them).
class CMachineOnlyProxy : public QSortFilterProxyModel {
 public:
  CMachineOnlyProxy(std::vector<DriveRoot> drives, QObject* parent)
      : QSortFilterProxyModel(parent), m_drives(std::move(drives)) {}

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!files) return true;
    const QString path = QDir::cleanPath(files->filePath(files->index(row, 0, parent)));
    for (const DriveRoot& drive : m_drives)
      if (IsBelow(path, drive.host) || IsBelow(drive.host, path)) return true;
    return false;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!files) return QSortFilterProxyModel::data(index, role);
    if (role == Qt::ToolTipRole && index.column() == 0)
      return MachinePathOf(m_drives, files->filePath(mapToSource(index)));
    // Sizes and types in the machine's words, not the host's.
    if (role == Qt::DisplayRole && (index.column() == kSizeColumn || index.column() == kTypeColumn)) {
      const QFileInfo info = files->fileInfo(mapToSource(index));
      const bool folder = info.isDir();
      if (index.column() == kTypeColumn) return CMachineFileDialog::TypeName(info.fileName(), folder);
      return folder ? QString() : CMachineFileDialog::SizeText(info.size());
    }
    return QSortFilterProxyModel::data(index, role);
  }

 private:
  std::vector<DriveRoot> m_drives;
};

}  // namespace

QString CMachineFileDialog::SizeText(qint64 bytes) {
  // Whole kilobytes, rounded up, so that a file of a few bytes is "1 KB"
  // and only an empty one "0 KB".
  const qint64 kilobytes = bytes <= 0 ? 0 : (bytes + 1023) / 1024;
  return tr("%1 KB").arg(QLocale().toString(kilobytes));
}

QString CMachineFileDialog::TypeName(const QString& fileName, bool folder) {
  if (folder) return tr("File folder");
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0 || dot == fileName.size() - 1) return tr("File");
  const QString extension = fileName.mid(dot);
  // The machine's own name for the type, through the class its extension
  // names, where one is registered.
  const QString progId = ClassesDefault(extension);
  if (!progId.isEmpty())
    if (const QString name = ClassesDefault(progId); !name.isEmpty()) return name;
  return tr("%1 File").arg(extension.mid(1).toUpper());
}

CMachineFileDialog::CMachineFileDialog(QWidget* parent, EKind kind, const QString& title, const QString& start,
                                       const QString& filters)
    : QFileDialog(parent, title) {
  setOption(QFileDialog::DontUseNativeDialog);
  setOption(QFileDialog::DontResolveSymlinks);
  switch (kind) {
    case EKind::Open:
      setAcceptMode(QFileDialog::AcceptOpen);
      setFileMode(QFileDialog::ExistingFile);
      break;
    case EKind::Save:
      setAcceptMode(QFileDialog::AcceptSave);
      setFileMode(QFileDialog::AnyFile);
      break;
    case EKind::Folder:
      setAcceptMode(QFileDialog::AcceptOpen);
      setFileMode(QFileDialog::Directory);
      setOption(QFileDialog::ShowDirsOnly);
      break;
  }
  setProxyModel(new CMachineOnlyProxy(BrowsableDrives(), this));
  // Every column of the detail view takes the room its texts need, the
  // view scrolling sideways where the dialog is narrower.
  if (auto* details = findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = details->header();
    for (int column = 0; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  if (!filters.isEmpty()) setNameFilter(filters);
  ReplaceLookInAndPlaces();
  connect(this, &QFileDialog::directoryEntered, this, &CMachineFileDialog::OnDirectoryEntered);
  connect(this, &QFileDialog::filterSelected, this, &CMachineFileDialog::OnFilterSelected);
  if (kind == EKind::Save) OnFilterSelected(selectedNameFilter());

  // Where it is told, when that is a folder of the machine; else the user's documents.
  QString folder = start;
  if (!folder.isEmpty() && !folder.startsWith(QLatin1Char('/'))) folder = HostPathOf(folder);
  const std::vector<DriveRoot> drives = BrowsableDrives();
  if (folder.isEmpty() || MachinePathOf(drives, folder).isEmpty() || !QFileInfo(folder).isDir())
    folder = MachineDocumentsFolder();
  ShowFolder(folder);
}

void CMachineFileDialog::ReplaceLookInAndPlaces() {
  auto* grid = qobject_cast<QGridLayout*>(layout());
  // Qt's "Look in" box and side bar name the host's folders and places;
  // ours name the machine's, in the same spots.
  m_lookIn = new QComboBox(this);
  m_lookIn->setObjectName(QStringLiteral("machineLookIn"));
  m_lookIn->setAccessibleName(tr("Look in:"));
  m_places = new QListWidget(this);
  m_places->setObjectName(QStringLiteral("machinePlaces"));
  m_places->setAccessibleName(tr("Places"));
  if (auto* qtLookIn = findChild<QComboBox*>(QStringLiteral("lookInCombo")); qtLookIn && grid) {
    delete grid->replaceWidget(qtLookIn, m_lookIn);
    qtLookIn->hide();
  }
  // The side bar shares a splitter with the file views; ours takes its
  // place there, and it stays hidden beside it.
  if (auto* sidebar = findChild<QWidget*>(QStringLiteral("sidebar"))) {
    if (auto* splitter = qobject_cast<QSplitter*>(sidebar->parentWidget())) {
      splitter->insertWidget(splitter->indexOf(sidebar), m_places);
      splitter->handle(splitter->indexOf(sidebar))->hide();
      // The files get the room the dialog gains; the places keep theirs.
      splitter->setStretchFactor(splitter->indexOf(m_places), 0);
      splitter->setStretchFactor(splitter->count() - 1, 1);
      m_placesSplitter = splitter;
    } else if (QLayout* holder = sidebar->parentWidget() ? sidebar->parentWidget()->layout() : nullptr) {
      delete holder->replaceWidget(sidebar, m_places);
    }
    sidebar->hide();
  }
  if (auto* label = findChild<QWidget*>(QStringLiteral("lookInLabel"))) label->setFocusProxy(m_lookIn);
  connect(m_lookIn, qOverload<int>(&QComboBox::activated), this, &CMachineFileDialog::OnLookInChosen);
  connect(m_places, &QListWidget::itemClicked, this, &CMachineFileDialog::OnPlaceChosen);
  connect(m_places, &QListWidget::itemActivated, this, &CMachineFileDialog::OnPlaceChosen);
  FillPlaces();
}

void CMachineFileDialog::showEvent(QShowEvent* event) {
  QFileDialog::showEvent(event);
  // The places as wide as their names, the files the rest (Qt's dialog
  // gave its own side bar a fixed share).
  if (!m_placesSplitter || m_placesShown) return;
  m_placesShown = true;
  QList<int> sizes = m_placesSplitter->sizes();
  const int places = m_placesSplitter->indexOf(m_places);
  const int wanted = std::max(140, m_places->sizeHintForColumn(0) + 2 * m_places->frameWidth() + 16);
  int total = 0;
  for (int size : sizes) total += size;
  for (int& size : sizes) size = 0;
  sizes[places] = std::min(wanted, total / 2);
  sizes.back() = total - sizes[places];
  m_placesSplitter->setSizes(sizes);
}

void CMachineFileDialog::FillPlaces() {
  m_places->clear();
  const QAbstractFileIconProvider* icons = iconProvider();
  const auto add = [&](const QString& name, const QString& host, QAbstractFileIconProvider::IconType type) {
    if (host.isEmpty()) return;
    auto* item = new QListWidgetItem(icons ? icons->icon(type) : QIcon(), name, m_places);
    item->setData(Qt::UserRole, host);
    item->setToolTip(MachinePathOf(BrowsableDrives(), host));
  };
  add(tr("Desktop"), MachineFolderOnHost(CSIDL_DESKTOPDIRECTORY), QAbstractFileIconProvider::Desktop);
  add(tr("Documents"), MachineDocumentsFolder(), QAbstractFileIconProvider::Folder);
  for (const DriveRoot& drive : BrowsableDrives()) add(drive.machine, drive.host, QAbstractFileIconProvider::Drive);
}

void CMachineFileDialog::ShowFolder(const QString& hostFolder) {
  setDirectory(hostFolder);
  OnDirectoryEntered(directory().absolutePath());
}

void CMachineFileDialog::OnDirectoryEntered(const QString& hostFolder) {
  const std::vector<DriveRoot> drives = BrowsableDrives();
  const QString machine = MachinePathOf(drives, hostFolder);
  if (machine.isEmpty()) {
    // Up from a drive's root, or a link out of the machine: back to where it was.
    if (!m_hostFolder.isEmpty() && QDir::cleanPath(hostFolder) != m_hostFolder) setDirectory(m_hostFolder);
    return;
  }
  m_hostFolder = QDir::cleanPath(hostFolder);
  // The folder and each folder above it to its drive, then the other drives.
  QSignalBlocker quiet(m_lookIn);
  m_lookIn->clear();
  QString at = m_hostFolder;
  int depth = 0;
  for (;;) {
    const QString name = MachinePathOf(drives, at);
    if (name.isEmpty()) break;
    m_lookIn->addItem(iconProvider()->icon(QAbstractFileIconProvider::Folder), name, at);
    m_lookIn->setItemData(m_lookIn->count() - 1, depth++, Qt::UserRole + 1);
    if (name.size() <= 3) break;
    at = QFileInfo(at).absolutePath();
  }
  for (const DriveRoot& drive : drives)
    if (m_lookIn->findText(drive.machine, Qt::MatchFixedString) < 0)
      m_lookIn->addItem(iconProvider()->icon(QAbstractFileIconProvider::Drive), drive.machine, drive.host);
  m_lookIn->setCurrentIndex(0);
  m_lookIn->setToolTip(machine);
  // At a drive's root there is no folder above to go to.
  if (auto* up = findChild<QToolButton*>(QStringLiteral("toParentButton"))) up->setEnabled(machine.size() > 3);
}

void CMachineFileDialog::OnLookInChosen(int index) {
  const QString host = m_lookIn->itemData(index).toString();
  if (!host.isEmpty()) ShowFolder(host);
}

void CMachineFileDialog::OnPlaceChosen(QListWidgetItem* item) {
  if (item) ShowFolder(item->data(Qt::UserRole).toString());
}

void CMachineFileDialog::OnFilterSelected(const QString& filter) {
  if (acceptMode() == QFileDialog::AcceptSave) setDefaultSuffix(m_extensions.value(filter, FilterExtension(filter)));
}

void CMachineFileDialog::SetFilterExtension(const QString& filter, const QString& extension) {
  m_extensions.insert(filter, extension);
  OnFilterSelected(selectedNameFilter());
}

QString CMachineFileDialog::FilterExtension(const QString& filter) {
  static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9_]+)"));
  const QRegularExpressionMatch match = pattern.match(filter);
  return match.hasMatch() ? match.captured(1) : QString();
}

QString CMachineFileDialog::ResolveTypedName(const QString& typed, const QString& machineFolder) {
  QString name = typed.trimmed();
  name.replace(QLatin1Char('/'), QLatin1Char('\\'));
  if (name.isEmpty()) return {};
  static const QRegularExpression absolute(QStringLiteral("^[A-Za-z]:\\\\"));
  if (absolute.match(name).hasMatch()) return name;
  // "C:name" (the drive's current folder) and "\\server\share" are no
  // places this dialog can show.
  if (name.size() >= 2 && name[1] == QLatin1Char(':')) return {};
  if (name.startsWith(QStringLiteral("\\\\"))) return {};
  if (machineFolder.size() < 3) return {};
  if (name.startsWith(QLatin1Char('\\'))) return machineFolder.left(2) + name;
  return machineFolder.endsWith(QLatin1Char('\\')) ? machineFolder + name : machineFolder + QLatin1Char('\\') + name;
}

void CMachineFileDialog::accept() {
  auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  const QString typed = edit ? edit->text().trimmed() : QString();
  // Several quoted names, or none: Qt's own handling.
  if (typed.isEmpty() || typed.startsWith(QLatin1Char('"'))) {
    QFileDialog::accept();
    return;
  }
  const QString machine = ResolveTypedName(typed, MachineFolder());
  const QString host = machine.isEmpty() ? QString() : HostPathOf(machine);
  if (host.isEmpty() || MachinePathOf(BrowsableDrives(), host).isEmpty()) {
    QMessageBox::warning(this, windowTitle(),
                         tr("%1\nThe file name is not valid.").arg(typed.isEmpty() ? machine : typed));
    return;
  }
  const QFileInfo info(host);
  if (info.isDir() && fileMode() == QFileDialog::Directory) {
    // A folder picker takes the folder named: shown, and chosen as the
    // folder the dialog is in.
    ShowFolder(host);
    if (edit) edit->clear();
    QFileDialog::accept();
    return;
  }
  if (info.isDir()) {
    // A folder's name opens the folder, as a dialog of the machine does.
    ShowFolder(host);
    if (edit) edit->clear();
    return;
  }
  // A name in a folder that is not there is no place to save or open.
  if (!info.dir().exists()) {
    QMessageBox::warning(this, windowTitle(),
                         tr("%1\nPath does not exist.\nCheck the path and try again.").arg(machine));
    return;
  }
  // The name in the folder it names, as Qt's dialog takes a plain name;
  // what was marked in the views on the way (a folder completed from the
  // name typed before) is no part of the answer.
  setDirectory(info.absolutePath());
  OnDirectoryEntered(info.absolutePath());
  for (const char* name : {"listView", "treeView"})
    if (auto* view = findChild<QAbstractItemView*>(QLatin1String(name)); view && view->selectionModel())
      view->selectionModel()->clear();
  if (edit) edit->setText(info.fileName());
  QFileDialog::accept();
}

QString CMachineFileDialog::MachineFolder() const { return MachinePathOf(BrowsableDrives(), m_hostFolder); }

QString CMachineFileDialog::ChosenHostPath() const {
  const QStringList files = selectedFiles();
  return result() == QDialog::Accepted && !files.isEmpty() ? files.first() : QString();
}

QString CMachineFileDialog::ChosenMachinePath() const { return MachinePathOf(BrowsableDrives(), ChosenHostPath()); }

QString CMachineFileDialog::GetSaveFileName(QWidget* parent, const QString& title, const QString& start,
                                            const QString& filters, QString* selectedFilter, QString* machinePath) {
  CMachineFileDialog dialog(parent, EKind::Save, title, start, filters);
  if (selectedFilter && !selectedFilter->isEmpty()) {
    dialog.selectNameFilter(*selectedFilter);
    dialog.OnFilterSelected(dialog.selectedNameFilter());
  }
  if (dialog.exec() != QDialog::Accepted) return {};
  if (selectedFilter) *selectedFilter = dialog.selectedNameFilter();
  if (machinePath) *machinePath = dialog.ChosenMachinePath();
  return dialog.ChosenHostPath();
}

QString CMachineFileDialog::GetOpenFileName(QWidget* parent, const QString& title, const QString& start,
                                            const QString& filters, QString* machinePath) {
  CMachineFileDialog dialog(parent, EKind::Open, title, start, filters);
  if (dialog.exec() != QDialog::Accepted) return {};
  if (machinePath) *machinePath = dialog.ChosenMachinePath();
  return dialog.ChosenHostPath();
}

QString CMachineFileDialog::GetExistingDirectory(QWidget* parent, const QString& title, const QString& start,
                                                 QString* machinePath) {
  CMachineFileDialog dialog(parent, EKind::Folder, title, start);
  if (dialog.exec() != QDialog::Accepted) return {};
  if (machinePath) *machinePath = dialog.ChosenMachinePath();
  return dialog.ChosenHostPath();
}
