// CFileLightWidget: the space explorer page: the folder tree on the left,
// the map pane on the right, and the wiring of scan starts and stops that
// the controller announces.
#pragma once

#include <QSplitter>
#include <QWidget>

#include "FileLightPane.h"
#include "FileLightTree.h"
#include "SpaceAnalysis.h"
#include "Translatable.h"

class CFileLightWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CFileLightWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {},
                            CDriveProxyFilter::DriveNames driveNames = {});

  void SetController(ISpaceAnalysis* controller);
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
  void OnFileLightUpdated() { m_tree->Update(m_currentFolder); }
  void SetCurrentDir(const QString& path);
  void OnAbort();

 private:
  QString Tr(const char* text) const { return QString::fromStdU16String(Translate(text)); }
  void Analyze();

  CFileLightTree* m_tree;
  CFileLightPane* m_pane;
  QSplitter* m_splitter;
  QString m_currentFolder;
  ISpaceAnalysis* m_controller = nullptr;
};
