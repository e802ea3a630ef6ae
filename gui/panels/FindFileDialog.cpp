// The "Find File" picker (FindFileDialog.h).
#include "gui/panels/FindFileDialog.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/foundation/FileTypeIcons.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WStringArg.h"
#include "win/fs.h"
#include "win/uniquehandle.h"

namespace {

// Stored on each list item so that the handlers can tell folders from files without asking the
// disk again.
constexpr int kIsFolderRole = Qt::UserRole + 1;

struct Entry {
  QString name;
  bool folder;
};

// The folder's entries without "." and "..", folders first, each group
// sorted without regard to case; false when the folder cannot be listed.
bool ListFolder(const QString& folder, std::vector<Entry>& entries) {
  // The search call needs a wildcard to list what is inside a folder: "C:\Dir" becomes "C:\Dir\*"
  // and "C:\" becomes "C:\*".
  const std::u16string pattern = JoinWindowsPath(folder, QStringLiteral("*")).toStdU16String();
  WIN32_FIND_DATAW data{};
  win::UniqueFindHandle search(FindFirstFileW(pattern.c_str(), &data));
  if (!search.Valid()) return false;
  // The first entry arrives with the handle, so it is handled before FindNextFileW is asked for
  // another. A do-while keeps it from being skipped.
  do {
    const QString name = QString::fromStdU16String(std::u16string(data.cFileName));
    if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
    entries.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(search.Get(), &data));
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder;
    return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
  });
  return true;
}

// The parent of "C:\Dir\Sub" is "C:\Dir"; of "C:\Dir", "C:\"; a root has none.
QString ParentFolder(const QString& folder) {
  // Trailing backslashes go, but never below three characters, so "C:\" keeps its own. "C:\Dir\"
  // is cut to "C:\Dir".
  QString trimmed = folder;
  while (trimmed.size() > 3 && trimmed.endsWith(QLatin1Char('\\'))) trimmed.chop(1);
  const qsizetype cut = trimmed.lastIndexOf(QLatin1Char('\\'));
  if (cut < 0 || trimmed.size() <= 3) return trimmed;
  // In "C:\Dir" the last backslash is at 2, so three characters are kept to give "C:\" and not
  // "C:". In "C:\Dir\Sub" it is at 6, which gives "C:\Dir".
  return cut <= 2 ? trimmed.left(3) : trimmed.left(cut);
}

}  // namespace

QString JoinWindowsPath(const QString& folder, const QString& name) {
  if (folder.endsWith(QLatin1Char('\\'))) return folder + name;
  return folder + QLatin1Char('\\') + name;
}

CFindFileDialog::CFindFileDialog(const QString& title, const QString& folder, QWidget* parent)
    : QDialog(parent), CTranslatable(kProgramTranslationContext) {
  setWindowTitle(title);
  m_entries = new QListWidget;
  m_entries->setAccessibleName(TranslatedQString(*this, "Files"));
  m_path = new QLineEdit;
  m_path->setAccessibleName(title);
  m_open = new QPushButton(WStringToQString(TranslateString(*this, "Open")));
  m_cancel = new QPushButton(WStringToQString(TranslateString(*this, "Cancel")));
  // Enter in the path field then acts like a click on "Open" and runs Choose.
  m_open->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_open);
  buttons->addWidget(m_cancel);
  // The widgets were made without a parent; adding them to the dialog's layout gives them one, so
  // the dialog deletes them.
  auto* column = new QVBoxLayout(this);
  column->addWidget(m_entries);
  column->addWidget(m_path);
  column->addLayout(buttons);
  connect(m_entries, &QListWidget::itemActivated, this, &CFindFileDialog::Activate);
  connect(m_entries, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    // The item is null when ShowFolder clears the list. Folder rows leave the path field alone, so
    // only a file's path replaces what is there.
    if (item && !item->data(kIsFolderRole).toBool()) m_path->setText(JoinWindowsPath(m_folder, item->text()));
  });
  connect(m_open, &QPushButton::clicked, this, &CFindFileDialog::Choose);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(420, 360);
  ShowFolder(folder);
}

// The listing is finished before any member changes, so on failure the dialog keeps its folder,
// rows and path text.
bool CFindFileDialog::ShowFolder(const QString& folder) {
  std::vector<Entry> entries;
  if (!ListFolder(folder, entries)) return false;
  m_folder = folder;
  m_entries->clear();
  CFileTypeIcons& icons = CFileTypeIcons::Instance();
  // ParentFolder returns a root unchanged, so equal paths mean there is nothing above and no ".."
  // row is added.
  if (ParentFolder(folder) != folder) {
    auto* up = new QListWidgetItem(icons.GetFolderIcon(false), QStringLiteral(".."));
    up->setData(kIsFolderRole, true);
    m_entries->addItem(up);
  }
  for (const Entry& entry : entries) {
    auto* item = new QListWidgetItem(entry.name);
    item->setData(kIsFolderRole, entry.folder);
    if (entry.folder) item->setIcon(icons.GetFolderIcon(false));
    m_entries->addItem(item);
  }
  m_path->setText(folder);
  return true;
}

QString CFindFileDialog::SelectedPath() const { return m_path->text(); }

void CFindFileDialog::Activate(QListWidgetItem* item) {
  if (!item) return;
  if (!item->data(kIsFolderRole).toBool()) {
    m_path->setText(JoinWindowsPath(m_folder, item->text()));
    accept();
    return;
  }
  // The target path is complete before ShowFolder starts, which matters because clearing the list
  // deletes item.
  ShowFolder(item->text() == QLatin1String("..") ? ParentFolder(m_folder) : JoinWindowsPath(m_folder, item->text()));
}

// An empty field does nothing and the dialog stays open. A path that does not exist is accepted as
// typed, so the caller has to cope with a file it cannot open.
void CFindFileDialog::Choose() {
  const QString path = m_path->text();
  if (path.isEmpty()) return;
  // A typed folder is entered rather than chosen.
  const std::u16string wide = path.toStdU16String();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // The invalid value is ruled out first: it has all bits set, so it would pass the directory test
  // too.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ShowFolder(path);
    return;
  }
  accept();
}

// Only an accepted dialog yields a path, whatever the field held when it was cancelled.
QString CFindFileDialog::GetOpenFileName(QWidget* parent, const QString& title, const QString& folder) {
  CFindFileDialog dialog(title, folder, parent);
  if (dialog.exec() != QDialog::Accepted) return QString();
  return dialog.SelectedPath();
}
