// CAdvancedDriveProperties: the drive settings dialog. One drive shows four
// pages (online, offline, excluded files, drive information); several
// drives show the first two, whose controls then stand for all of them.
// Apply checks every page for every drive, then writes online, offline and
// (one drive) excluded files, and closes; Cancel writes nothing.
#pragma once

#include <QDialog>

#include "gui/foundation/Translation.h"
#include "gui/pages/drive/AdvancedDrivePage.h"

class QPushButton;
class CStyledTabWidget;
class COnlineDefragmentationProperties;
class COfflineDefragmentationProperties;
class CExcludedFilesProperties;
class CDriveInfoProperties;

class CAdvancedDriveProperties : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  explicit CAdvancedDriveProperties(const DriveSettingsSources& sources, QWidget* parent = nullptr,
                                    Qt::WindowFlags flags = {});
  ~CAdvancedDriveProperties() override;

  // Chooses the mode, puts the pages on tabs, loads them and titles the
  // dialog; may be called again.
  void LoadDrives(TStringList& keys);

  CStyledTabWidget* Tabs() const { return m_tabs; }
  QPushButton* CancelButton() const { return m_cancel; }
  COnlineDefragmentationProperties* OnlinePage() const { return m_online; }
  COfflineDefragmentationProperties* OfflinePage() const { return m_offline; }
  CExcludedFilesProperties* ExcludedPage() const { return m_excluded; }
  CDriveInfoProperties* DriveInfoPage() const { return m_driveInfo; }

 public slots:
  void SaveChanges();
  void Cancel();

 protected:
  // Centred again with the size the pages' style gives it.
  void showEvent(QShowEvent* event) override;

 private:
  // The pages Apply writes, in writing order.
  std::list<CAdvancedDrivePage*> EditablePages() const;

  QPushButton* m_apply;
  QPushButton* m_cancel;
  TStringList m_drives;
  CStyledTabWidget* m_tabs;
  // Owned here whether or not on a tab.
  COnlineDefragmentationProperties* m_online;
  COfflineDefragmentationProperties* m_offline;
  CExcludedFilesProperties* m_excluded;
  CDriveInfoProperties* m_driveInfo;
  const CModelDefrager* m_model;
};
