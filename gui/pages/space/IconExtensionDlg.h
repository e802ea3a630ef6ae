// CIconExtensionDlg: "Change File Group": edits the extension list of one
// file category of the duplicate search, one extension a line, beside the
// file types registered on the machine (">>" copies the selected ones in).
// On "Ok" it asks before accepting extensions that another category already
// lists. It stores nothing itself: the file-type row takes its result text.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <array>
#include <list>
#include <string>
#include <vector>

#include "gui/foundation/Translation.h"

class CIconExtensionDlg : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  using CategoryLists = std::array<std::list<std::u16string>, 5>;

  CIconExtensionDlg(const QString& label, const QString& help, QWidget* parent = nullptr);

  // The dialog's own category (0..4) and the five lists as the finder holds
  // them; the editor shows the category's list.
  void SetCategoryLists(int category, const CategoryLists& lists);
  void SetDefaultText(const std::u16string& text) { m_defaultText = text; }
  // The editor's extensions joined with "," (after an accepted run).
  QString ResultText() const;
  // The first other category listing exactly this extension, or -1.
  int FindInOtherCategory(const std::u16string& extension) const;
  std::vector<std::u16string> ParseEditor() const;

  QPlainTextEdit* Editor() const { return m_editor; }
  QPushButton* OkButton() const { return m_ok; }
  QPushButton* RestoreButton() const { return m_restore; }
  QPushButton* AddButton() const { return m_add; }
  QTreeWidget* Tree() const { return m_tree; }

 public slots:
  void RestoreDefaults();
  void OnOk();
  // The selected types' extensions appended to the editor, each once.
  void AddExtensions();
  void UpdateAddButton();

 private:
  QString Tr(const char* text) const { return QString::fromStdU16String(Translate(text)); }
  void FillEditor();
  void FillTree();
  // Selects the tree's item of each extension of the category's list.
  void SelectListedItems();

  QTreeWidget* m_tree = nullptr;
  QPlainTextEdit* m_editor = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_restore = nullptr;
  int m_category = -1;
  bool m_haveLists = false;
  CategoryLists m_lists;
  std::u16string m_defaultText;
};
