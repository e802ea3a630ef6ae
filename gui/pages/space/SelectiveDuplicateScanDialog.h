// CSelectiveDuplicateScanDialog: "Scan For Duplicates - Selected
// Directories". Two tabs: the folders to search (CMultiDirSelectViewer) and
// the folders to leave out (the exclusions editor, filled from the finder).
// "Scan for Duplicates" accepts; "Save Settings & Close" rejects with the
// save request set; "Cancel", Escape and the window's close button reject
// without it. The folder list is kept in the settings after a scan or a
// save, never after a cancel.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <list>
#include <string>

#include "gui/foundation/StyledTabWidget.h"
#include "gui/foundation/Translation.h"
#include "gui/pages/space/MultiDirSelectViewer.h"
#include "gui/panels/ExcludeDuplicatesSearchWidget.h"

class CSelectiveDuplicateScanDialog : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  // The parts' settings keep the chosen folders between openings; both
  // tabs offer the drives of its drive names.
  explicit CSelectiveDuplicateScanDialog(const CExcludeDuplicatesSearchParts& parts, QWidget* parent = nullptr,
                                         Qt::WindowFlags flags = {});

  bool IsSaveRequested() const { return m_save; }
  // The folders to search (appended in the list's order), to leave out, and
  // to leave out with their sub-folders.
  void GetDirectoryLists(std::list<std::u16string>* search, std::list<std::u16string>* avoid,
                         std::list<std::u16string>* avoidRecursive) const;

  CStyledTabWidget* Tabs() const { return m_tabs; }
  CExcludeDuplicatesSearchWidget* Exclusions() const { return m_exclusions; }
  CMultiDirSelectViewer* Viewer() const { return m_viewer; }
  QPushButton* ScanButton() const { return m_scan; }
  QPushButton* SaveButton() const { return m_saveButton; }
  QPushButton* CancelButton() const { return m_cancel; }

 public slots:
  void OnSave();
  void OnCancel();
  void accept() override;

 private:
  CStyledTabWidget* m_tabs = nullptr;
  CExcludeDuplicatesSearchWidget* m_exclusions = nullptr;
  CMultiDirSelectViewer* m_viewer = nullptr;
  QPushButton* m_scan = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_saveButton = nullptr;
  // Set only by "Save Settings & Close": closing the window is no save.
  bool m_save = false;
};
