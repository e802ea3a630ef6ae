// CExcludeDuplicatesSearchWidget: the editor of the folders a duplicate
// search leaves out: a caption, the exclusions table and "Add", "Remove",
// "Remove All". It never writes to the duplicate finder by itself: its
// users decide when the lists are read (LoadFromScanner, SetDirectoryLists)
// and written (SaveToScanner, GetDirectoryLists).
#pragma once

#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QWidget>

#include "gui/foundation/Translation.h"
#include "gui/panels/DriveProxyFilter.h"
#include "gui/panels/ExcludeDuplicatesTableModel.h"
#include "win/core.h"

class IDuplicatesController;
class QSettings;

// What the page that makes the editor hands it: the duplicate finder's
// controller its lists are read from and written to, the settings that
// keep the table's columns and the drives its folder picker offers.
struct CExcludeDuplicatesSearchParts {
  IDuplicatesController& duplicates;
  QSettings& settings;
  CDriveProxyFilter::DriveNames driveNames;
};

class CExcludeDuplicatesSearchWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // `exclude` true: "Exclude from duplicates search:" with the "Subfolders"
  // column; false: "Include to duplicates search:" with the name alone.
  CExcludeDuplicatesSearchWidget(const CExcludeDuplicatesSearchParts& parts, bool exclude, QWidget* parent = nullptr,
                                 Qt::WindowFlags flags = {});
  ~CExcludeDuplicatesSearchWidget() override;

  void SetDirectoryLists(const std::list<std::u16string>& plain, const std::list<std::u16string>& recursive);
  void GetDirectoryLists(std::list<std::u16string>* plain, std::list<std::u16string>* recursive) const;
  // The duplicate finder's two avoid lists into the table; on a failure
  // the table keeps its rows and the finder's result is returned.
  HRESULT LoadFromScanner();
  HRESULT SaveToScanner();

  QTableView* Table() const { return m_table; }
  QPushButton* AddButton() const { return m_add; }
  QPushButton* RemoveButton() const { return m_remove; }
  QPushButton* RemoveAllButton() const { return m_removeAll; }

 public slots:
  void OnAdd();
  void OnRemove();
  void OnRemoveAll();
  void LoadSettings();
  void SaveSettings();
  CExcludeDuplicatesTableModel* GetTableModel() { return m_model; }
  void SetTableModel(CExcludeDuplicatesTableModel* model);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  IDuplicatesController& m_duplicates;
  QSettings& m_settings;
  CDriveProxyFilter::DriveNames m_driveNames;
  QPushButton* m_add = nullptr;
  QPushButton* m_remove = nullptr;
  QPushButton* m_removeAll = nullptr;
  QTableView* m_table = nullptr;
  QSortFilterProxyModel* m_proxy = nullptr;
  CExcludeDuplicatesTableModel* m_model = nullptr;
  bool m_shown = false;
};
