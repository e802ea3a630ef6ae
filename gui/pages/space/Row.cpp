/*
 * Ties one file category's tick box, extension field and Change button to the duplicates
 * controller. The row reads its state from the controller once, when it is made, and afterwards
 * writes each change straight back, with no separate apply step. Typed text, the editor's result
 * and the defaults all end in StoreList, while ticks go through SetChecked. The two sides depend
 * on each other: ticking a row with an empty list opens the editor, and leaving the editor with
 * the list still empty takes the tick away.
 */
#include "gui/pages/space/Row.h"

#include "gui/core/DuplicatesArea.h"
#include "gui/foundation/ExtensionLists.h"
#include "gui/foundation/ReaderAccess.h"
#include "gui/pages/space/IconExtensionDlg.h"

namespace {

// One runner is shared by all rows. It starts out empty, and Change() then runs the dialog itself.
CRow::EditorRunner& Runner() {
  static CRow::EditorRunner runner;
  return runner;
}

// The controller's code of a finder category (1 text, 2 pictures, 3 videos,
// 4 music, 5 other).
int ControllerCode(int category) {
  // Searches the mapping backwards: it tries codes 1 to 5 until one maps to the wanted category. A
  // category that none of them maps to falls back to 1.
  for (int code = 1; code <= 5; ++code)
    if (FileGroupToDuplicateCategory(code) == category) return code;
  return 1;
}

// Indexed by the row's own category, whose order differs from the controller's codes: videos are
// entry 1 and pictures entry 3 here, against codes 3 and 2 there.
const char* const kHelpTexts[] = {
    "Select additional extensions and file types from the left-hand panel and then click on the <b> >> </b> button "
    "to add the extension and file types to the list that will be checked for duplicates in the Text Documents file "
    "group. To select more than one extension and file type from the list in the left-hand panel, hold down the Ctrl "
    "key. To add extension of a non-registered file type enter it directly in the right-hand panel below.",
    "Select additional extensions and file types from the left-hand panel and then click on the <b> >> </b> button "
    "to add the extension and file types to the list that will be checked for duplicates in the Video Files file "
    "group. To select more than one extension and file type from the list in the left-hand panel, hold down the Ctrl "
    "key. To add extension of a non-registered file type enter it directly in the right-hand panel below.",
    "Select additional extensions and file types from the left-hand panel and then click on the <b> >> </b> button "
    "to add the extension and file types to the list that will be checked for duplicates in the Music Files file "
    "group. To select more than one extension and file type from the list in the left-hand panel, hold down the Ctrl "
    "key. To add extension of a non-registered file type enter it directly in the right-hand panel below.",
    "Select additional extensions and file types from the left-hand panel and then click on the <b> >> </b> button "
    "to add the extension and file types to the list that will be checked for duplicates in the Picture Files file "
    "group. To select more than one extension and file type from the list in the left-hand panel, hold down the Ctrl "
    "key. To add extension of a non-registered file type enter it directly in the right-hand panel below.",
    "Select additional extensions and file types from the left-hand panel and then click on the <b> >> </b> button "
    "to add the extension and file types to the list that will be checked for duplicates in the Other Files file "
    "group. To select more than one extension and file type from the list in the left-hand panel, hold down the Ctrl "
    "key. To add extension of a non-registered file type enter it directly in the right-hand panel below.",
};

}  // namespace

void CRow::SetEditorRunner(EditorRunner runner) { Runner() = std::move(runner); }

// The widgets and the row itself are children of the page and are destroyed with it; the grid only
// places them. If a read from the controller fails, the field stays empty or the box unticked.
CRow::CRow(IDuplicatesController& controller, const QString& label, const QString& default_text, bool default_tick,
           int category, QGridLayout* grid, QWidget* page)
    : QObject(page),
      CTranslatable(kProgramTranslationContext),
      m_controller(controller),
      m_defaultText(default_text),
      m_defaultTick(default_tick),
      m_category(category),
      m_page(page) {
  m_check = new QCheckBox(label, page);
  m_field = new QLineEdit(page);
  // The file type's name names its extension list for assistive tools.
  m_field->setAccessibleName(QString(label).remove(u'&'));
  m_change = new QPushButton(Tr("Change"), page);
  NameByItsSubject(m_change, m_field->accessibleName());
  m_change->setMinimumWidth(m_change->width());

  std::list<std::u16string> extensions;
  if (SUCCEEDED(m_controller.GetCategoryExtensions(&extensions, category))) {
    m_field->setText(QString::fromStdU16String(
        JoinExtensionList(std::vector<std::u16string>(extensions.begin(), extensions.end()))));
    m_field->setCursorPosition(0);
  }
  bool on = false;
  if (SUCCEEDED(m_controller.GetCategoryValue(&on, category))) m_check->setChecked(on);

  // Each row takes the line after the grid's last one, so rows appear in the order they are made.
  const int line = grid->rowCount();
  grid->addWidget(m_check, line, 0);
  grid->addWidget(m_field, line, 1);
  grid->addWidget(m_change, line, 2);

  // Connected after the first fill, so that setting the stored tick neither writes it back nor
  // opens the editor.
  connect(m_field, &QLineEdit::editingFinished, this, &CRow::UpdateList);
  connect(m_check, &QCheckBox::toggled, this, qOverload<bool>(&CRow::SetChecked));
  connect(m_change, &QPushButton::clicked, this, &CRow::Change);
}

// The list is stored under the controller's code, whereas the reads and the tick use the row's own
// category number.
void CRow::StoreList(const QString& text) {
  const std::vector<std::u16string> parsed = SplitExtensionList(text.toStdU16String());
  m_controller.SetDuplicatesCategoryExtensions(std::list<std::u16string>(parsed.begin(), parsed.end()),
                                               ControllerCode(m_category));
}

void CRow::SetText(const QString& text) {
  m_field->setText(text);
  // A long list shows its first entries.
  m_field->setCursorPosition(0);
  // Setting a field's text from code does not emit editingFinished, so the list has to be stored
  // explicitly.
  StoreList(text);
}

void CRow::UpdateList() { StoreList(m_field->text()); }

void CRow::SetChecked(bool on) {
  // A change of the box runs this again through its toggled signal.
  m_check->setChecked(on);
  // Change() can untick the box again: if the editor is cancelled with the field still empty, it
  // calls SetChecked(false) before returning here. The line below therefore stores the box's
  // present state and not the argument, which would still say true.
  if (m_check->isChecked() && m_field->text().isEmpty()) Change();
  m_controller.SetDuplicatesCategoryValue(m_check->isChecked() ? 1 : 0, uint32_t(m_category));
}

// The text goes first: with the field still empty, a default tick would open the editor.
void CRow::RestoreDefaults() {
  SetText(m_defaultText);
  SetChecked(m_defaultTick);
}

void CRow::Change() {
  CIconExtensionDlg::CategoryLists lists;
  // The editor receives the lists of every category, not just this row's; one that cannot be read
  // is passed as empty.
  for (int category = 0; category < int(lists.size()); ++category)
    if (FAILED(m_controller.GetCategoryExtensions(&lists[category], category))) lists[category].clear();
  const int help = m_category >= 0 && m_category < int(std::size(kHelpTexts)) ? m_category : 0;
  CIconExtensionDlg editor(m_check->text(), Tr(kHelpTexts[help]), m_page);
  editor.SetCategoryLists(m_category, lists);
  editor.SetDefaultText(m_defaultText.toStdU16String());
  const bool accepted = Runner() ? Runner()(editor) : editor.exec() == QDialog::Accepted;
  if (accepted) SetText(editor.ResultText());
  // Checked after a cancel as well as an accept, so a category without extensions does not stay
  // ticked.
  if (m_field->text().isEmpty()) SetChecked(false);
}
