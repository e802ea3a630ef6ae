// CRow: one file-type line of the duplicates page: a tick, the category's
// extensions as text and a "Change" button opening the file-group editor.
// The three widgets are the page's children on one line of its grid; every
// change is written through to the duplicate finder at once.
#pragma once

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>

#include <functional>

#include "gui/foundation/Translation.h"

class CIconExtensionDlg;
class IDuplicatesController;

class CRow : public QObject, public CTranslatable {
  Q_OBJECT

 public:
  // Every change goes to `controller`, the duplicates area's.
  CRow(IDuplicatesController& controller, const QString& label, const QString& default_text, bool default_tick,
       int category, QGridLayout* grid, QWidget* page);

  QCheckBox* CheckBox() const { return m_check; }
  QLineEdit* Field() const { return m_field; }
  QPushButton* ChangeButton() const { return m_change; }
  int Category() const { return m_category; }

  // Tests replace the modal editor run: the hook gets the editor before it
  // runs and answers whether it was accepted.
  using EditorRunner = std::function<bool(CIconExtensionDlg&)>;
  static void SetEditorRunner(EditorRunner runner);

 signals:
  void editingFinished();
  void toggled(bool on);

 public slots:
  void SetText(const QString& text);
  void UpdateList();
  void SetChecked(bool on);
  void SetChecked() { SetChecked(true); }
  void SetUnchecked(bool on) { SetChecked(!on); }
  void SetUnchecked() { SetUnchecked(true); }
  void RestoreDefaults();
  void Change();

 private:
  QString Tr(const char* text) const { return QString::fromStdU16String(Translate(text)); }
  void StoreList(const QString& text);

  IDuplicatesController& m_controller;

  QCheckBox* m_check;
  QLineEdit* m_field;
  QPushButton* m_change;
  QString m_defaultText;
  bool m_defaultTick;
  int m_category;
  QWidget* m_page;
};
