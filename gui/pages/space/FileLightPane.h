// CFileLightPane: the right half of the space explorer page. It owns the
// scan's tree and builder, runs the scans and feeds the radial map and the
// legend; a skinned frame is drawn around them. Its scans' starts, ends and
// stops are announced through the controller.
#pragma once

#include <QPixmap>
#include <QWidget>

#include "common/translation/Translatable.h"
#include "gui/foundation/ProgressBar.h"
#include "gui/pages/space/DirInfoTreeBuilder.h"
#include "gui/pages/space/FileLightControl.h"
#include "gui/pages/space/FileLightLegend.h"

class IFreeSpaceController;

class CFileLightPane : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // A scan's start, end and stop are told to `controller`.
  explicit CFileLightPane(IFreeSpaceController& controller, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  // The worker ends before the tree it fills goes away.
  ~CFileLightPane() override;

  QSize sizeHint() const override { return QSize(336, 280); }
  bool IsBusy() const { return m_busy; }
  const QString& Folder() const { return m_folder; }
  CFileLightControl* Control() const { return m_control; }
  CFileLightLegend* Legend() const { return m_legend; }
  CProgressBarExWidget* ProgressBar() const { return m_progress; }
  // The folders and their sizes the last finished scan found.
  const CDirInfoTree& ScanTree() const { return m_tree; }

 signals:
  void DirSelected(const QString& path);
  void Updated();
  void Busy(bool busy);

 public slots:
  void SetCurrentDir(const QString& path);
  void SelectFile(const QString&) {}
  void OnStartScan();
  void OnStopScan();
  void OnScanCompleted();
  void OnScanStopped();
  void OnFolderClicked(const QString& path);
  void SkinChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  IFreeSpaceController& m_controller;
  CProgressBarExWidget* m_progress;
  QString m_folder;
  CDirInfoTree m_tree;
  CDirInfoTreeBuilder* m_builder;
  CFileLightControl* m_control;
  CFileLightLegend* m_legend;
  bool m_busy = false;
  QPixmap m_frame[9];
  int m_cornerWidth = 0;
  int m_cornerHeight = 0;
};
