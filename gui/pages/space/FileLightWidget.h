// CFileLightWidget: the space explorer page: the folder tree on the left,
// the map pane on the right, and the wiring of scan starts and stops that
// the controller announces. Its hosting tab hands it the controller's
// update notices (it does not register itself as a view); the folder and
// the splitter are kept in the settings it is handed.
#pragma once

#include <QSplitter>
#include <QWidget>

#include "common/translation/Translatable.h"
#include "gui/foundation/View.h"
#include "gui/pages/space/FileLightPane.h"
#include "gui/pages/space/FileLightTree.h"

class IFreeSpaceController;
class QSettings;

class CFileLightWidget : public QWidget, public IView, public CTranslatable {
  Q_OBJECT

 public:
  // The scans are told to `controller`; `settings` keep the last folder
  // (none: the page starts without one).
  CFileLightWidget(IFreeSpaceController& controller, QSettings* settings, QWidget* parent = nullptr,
                   Qt::WindowFlags flags = {}, CDriveProxyFilter::DriveNames driveNames = {});
  ~CFileLightWidget() override;

  // The space explorer's full update (section 4, flags -1) rebuilds the
  // tree's models; every other notice is ignored.
  void UpdateSpace(int section, unsigned flags) override;
  void ConnectViews();
  const QString& CurrentFolder() const { return m_currentFolder; }
  CFileLightTree* Tree() const { return m_tree; }
  CFileLightPane* Pane() const { return m_pane; }

  virtual void StartScan();
  virtual void StopScan();
  virtual void ResetScanState();

 signals:
  void DirSelected(const QString& path);
  void Started();
  void Stopped();

 public slots:
  void Refresh() { m_tree->Refresh(); }
  void OnTreeDirSelected(const QString& path);
  void OnTreeFileSelected(const QString& path) { m_pane->SelectFile(path); }
  void OnFileLightDirSelected(const QString& path);
  // A finished scan's folder sizes reach the tree's size column.
  void OnFileLightUpdated();
  void SetCurrentDir(const QString& path);
  void OnAbort();
  void LoadSettings();
  void SaveSettings();

 private:
  QString Tr(const char* text) const { return QString::fromStdU16String(Translate(text)); }
  void Analyze();

  IFreeSpaceController& m_controller;
  QSettings* m_settings;

  CFileLightTree* m_tree;
  CFileLightPane* m_pane;
  QSplitter* m_splitter;
  QString m_currentFolder;
  bool m_viewsConnected = false;
};
