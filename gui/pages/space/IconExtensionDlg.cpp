/*
 * Offers registered file types in a tree beside a plain text editor, and takes the result from the
 * editor's text alone. The constructor fills the tree once; SetCategoryLists then supplies the
 * lists, selects the matching rows and writes the category's extensions into the editor. Selected
 * rows reach the editor only through AddExtensions, and typing in the editor leaves the selection
 * as it is. OnOk and ResultText both read the editor through ParseEditor, so what is checked is
 * also what is returned. The default text has to be set before RestoreDefaults can bring it back.
 */
#include "gui/pages/space/IconExtensionDlg.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QVBoxLayout>
#include <set>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ExtensionLists.h"
#include "gui/foundation/FileTypeIcons.h"
#include "gui/pages/space/TreeWidgetItemIconEx.h"

namespace {

constexpr int kEditorWidth = 150;
constexpr int kIconExtensionMinimumWidth = 550;

}  // namespace

CIconExtensionDlg::CIconExtensionDlg(const QString& label, const QString& help, QWidget* parent)
    : QDialog(parent), CTranslatable(kProgramTranslationContext) {
  setWindowTitle(Tr("Change File Group"));
  auto* title = new CAccLabel(label);
  auto* text = new CAccLabel(help);
  text->setWordWrap(true);
  text->setTextFormat(Qt::RichText);
  m_ok = new QPushButton(Tr("Ok"));
  m_ok->setDefault(true);
  auto* cancel = new QPushButton(Tr("Cancel"));
  m_add = new QPushButton(Tr(">>"));
  m_restore = new QPushButton(Tr("Restore Defaults"));
  m_restore->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_tree = new QTreeWidget;
  m_tree->setAccessibleName(Tr("File Groups"));
  m_tree->setColumnCount(2);
  m_tree->setHeaderLabels({Tr("Extension"), Tr("File Type")});
  // In this mode a click toggles one row and keeps the others, so several types can be gathered
  // without holding a key.
  m_tree->setSelectionMode(QAbstractItemView::MultiSelection);
  m_tree->setRootIsDecorated(false);
  m_editor = new QPlainTextEdit;
  m_editor->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  m_editor->setFixedWidth(kEditorWidth);
  FillTree();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(title);
  layout->addSpacing(10);
  auto* lists = new QHBoxLayout;
  lists->addWidget(m_tree);
  auto* add_column = new QVBoxLayout;
  add_column->addStretch();
  add_column->addWidget(m_add);
  add_column->addStretch();
  lists->addLayout(add_column);
  lists->addWidget(m_editor);
  layout->addLayout(lists, 1);
  auto* restore_row = new QHBoxLayout;
  restore_row->addStretch(1);
  restore_row->addWidget(m_restore, 2);
  layout->addLayout(restore_row);
  auto* line = new QFrame;
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  layout->addWidget(line);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  m_tree->show();

  connect(m_ok, &QPushButton::clicked, this, &CIconExtensionDlg::OnOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_add, &QPushButton::clicked, this, &CIconExtensionDlg::AddExtensions);
  connect(m_restore, &QPushButton::clicked, this, &CIconExtensionDlg::RestoreDefaults);
  connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &CIconExtensionDlg::UpdateAddButton);
  // Filling the tree selects nothing and so sends no signal; the button's first state has to be
  // set by hand, here to disabled.
  UpdateAddButton();
  setMinimumWidth(kIconExtensionMinimumWidth);
}

// If the types can't be read the tree stays empty, without even the fixed entries. The tree is
// hidden while rows are added, and the constructor shows it again once the layout stands.
void CIconExtensionDlg::FillTree() {
  FileTypeList types;
  if (CFileTypeIcons::Instance().GetExtensions(types) != 0) return;
  // Offered even when no program registers it.
  std::set<std::u16string> always{u".tmp"};
  m_tree->hide();
  for (const auto& [extension, description] : types) {
    // A type that is registered leaves the set, so the second loop doesn't add it again.
    always.erase(extension);
    auto* item = new CTreeWidgetItemIconEx;
    item->SetExtension(extension);
    // Column 0 holds the lower-case text that SelectListedItems searches and AddExtensions copies.
    item->setText(0, QString::fromStdU16String(extension).toLower());
    item->setText(1, QString::fromStdU16String(description));
    m_tree->addTopLevelItem(item);
  }
  for (const std::u16string& extension : always) {
    auto* item = new CTreeWidgetItemIconEx;
    item->SetExtension(extension);
    item->setText(0, QString::fromStdU16String(extension).toLower());
    item->setText(1, QString::fromStdU16String(extension));
    item->setData(0, Qt::DecorationRole, CFileTypeIcons::Instance().GetDefaultFileIcon());
    m_tree->addTopLevelItem(item);
  }
}

// Only adds to the selection: rows selected earlier stay selected.
void CIconExtensionDlg::SelectListedItems() {
  if (m_category >= 0 && m_category < int(m_lists.size()))
    for (const std::u16string& extension : m_lists[m_category]) {
      const QList<QTreeWidgetItem*> found =
          m_tree->findItems(QString::fromStdU16String(extension).toLower(), Qt::MatchFixedString, 0);
      // An extension with no row, or with more than one, selects nothing.
      if (found.size() == 1) found.front()->setSelected(true);
    }
  UpdateAddButton();
}

void CIconExtensionDlg::UpdateAddButton() { m_add->setEnabled(!m_tree->selectedItems().isEmpty()); }

// The words serve only for comparing; new lines go onto the editor's own text, so its layout is
// kept. With ".txt" and ".doc" in the editor and the rows .doc and .zip selected, the words are
// "txt" and "doc", and only ".zip" is appended.
void CIconExtensionDlg::AddExtensions() {
  QString text = m_editor->toPlainText();
  QString words_text = text.trimmed();
  for (QChar separator : {u',', u'.', u'\n'}) words_text.replace(separator, u' ');
  const QStringList words = words_text.split(u' ', Qt::SkipEmptyParts);
  for (const QTreeWidgetItem* item : m_tree->selectedItems()) {
    const QString extension = QString(item->text(0)).remove(u'.').trimmed();
    if (!words.contains(extension, Qt::CaseSensitive)) text += QStringLiteral("\n.") + extension;
  }
  // In an empty editor the first addition starts with a line break, which the trim removes.
  m_editor->setPlainText(text.trimmed());
}

// The lists are copied, so later changes here don't touch the caller's. Having them also turns on
// the check in OnOk.
void CIconExtensionDlg::SetCategoryLists(int category, const CategoryLists& lists) {
  m_category = category;
  m_lists = lists;
  m_haveLists = true;
  SelectListedItems();
  FillEditor();
}

void CIconExtensionDlg::FillEditor() {
  QStringList lines;
  if (m_category >= 0 && m_category < int(m_lists.size()))
    for (const std::u16string& extension : m_lists[m_category]) lines << QString::fromStdU16String(extension);
  m_editor->setPlainText(lines.join(QLatin1Char('\n')));
}

std::vector<std::u16string> CIconExtensionDlg::ParseEditor() const {
  return SplitExtensionList(m_editor->toPlainText().toStdU16String());
}

QString CIconExtensionDlg::ResultText() const {
  QStringList parts;
  for (const std::u16string& extension : ParseEditor()) parts << QString::fromStdU16String(extension);
  return parts.join(QLatin1Char(','));
}

// The dialog's own category is skipped, since its extensions would otherwise be reported as
// shared. The comparison is exact, and the lowest matching index wins.
int CIconExtensionDlg::FindInOtherCategory(const std::u16string& extension) const {
  if (!m_haveLists) return -1;
  for (int category = 0; category < int(m_lists.size()); ++category) {
    if (category == m_category) continue;
    for (const std::u16string& listed : m_lists[category])
      if (listed == extension) return category;
  }
  return -1;
}

void CIconExtensionDlg::RestoreDefaults() {
  // The default text separates entries with a comma and a space: ".txt, .doc" becomes two lines.
  m_editor->setPlainText(QString::fromStdU16String(m_defaultText).split(QStringLiteral(", ")).join(QLatin1Char('\n')));
  if (m_category >= 0 && m_category < int(m_lists.size())) {
    const std::vector<std::u16string> parsed = ParseEditor();
    // The parsed defaults must be in the list before the two calls below, which read the list and
    // not the editor.
    m_lists[m_category].assign(parsed.begin(), parsed.end());
  }
  SelectListedItems();
  FillEditor();
}

void CIconExtensionDlg::OnOk() {
  // Without lists there is nothing to compare with, so the text is accepted as it stands.
  if (!m_haveLists) {
    accept();
    return;
  }
  QStringList shared;
  for (const std::u16string& extension : ParseEditor())
    if (FindInOtherCategory(extension) != -1) shared << QString::fromStdU16String(extension);
  if (shared.isEmpty()) {
    accept();
    return;
  }
  // Extensions are escaped: they are the user's text inside rich text.
  const QString text = Tr("Following extension(s) already included into other list(s): <b> %1</b> . Do you want to "
                          "continue?")
                           .arg(shared.join(QLatin1Char(',')).toHtmlEscaped());
  // "No" is the default button, so pressing Enter doesn't accept the duplicates; declining leaves
  // the dialog open with the text unchanged.
  if (QMessageBox::question(nullptr, Tr("Extension(s) already included into other list(s)"), text,
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes)
    accept();
}
