/*
 * Puts the folder tree and the map pane side by side and keeps them on one folder,
 * m_currentFolder. A request to analyse from either view goes to the controller, not straight to
 * the pane. StartScan and StopScan reach the pane through the Started and Stopped signals, whose
 * connections are switched so that a repeated start or stop does not get there. ConnectViews has
 * to run before the views work together and before settings are saved.
 */
#include "gui/pages/space/FileLightWidget.h"

#include <QHBoxLayout>
#include <QHash>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <vector>

#include "gui/core/FreeSpaceArea.h"
#include "gui/foundation/Translation.h"

CFileLightWidget::CFileLightWidget(IFreeSpaceController& controller, QSettings* settings, QWidget* parent,
                                   Qt::WindowFlags flags, CDriveProxyFilter::DriveNames driveNames)
    : QWidget(parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_controller(controller),
      m_settings(settings) {
  m_tree = new CFileLightTree(nullptr, std::move(driveNames));
  m_tree->setAccessibleName(Tr("Folders"));
  m_tree->SetFileLiteInterface(m_controller.FileLiteInterface());
  m_pane = new CFileLightPane(m_controller);
  m_splitter = new QSplitter(this);
  m_splitter->setChildrenCollapsible(false);
  m_splitter->addWidget(m_tree);
  m_splitter->addWidget(m_pane);
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(2, 2, 2, 2);
  box->setSpacing(2);
  box->addWidget(m_splitter, 0);
  connect(m_pane, &CFileLightPane::Busy, m_tree, &CFileLightTree::OnBusy);
}

// The splitter is a child and is deleted after this body, so its state can still be read.
CFileLightWidget::~CFileLightWidget() { SaveSettings(); }

void CFileLightWidget::UpdateSpace(int section, unsigned flags) {
  // The drive change must be the sole flag; combined with others it leaves the tree as it is.
  if (section == SectionSpaceExplorer && flags == SpaceDrivesChanged && m_tree) m_tree->UpdateFromModel();
}

void CFileLightWidget::Analyze() { m_controller.SpaceExplorerStarted(); }

void CFileLightWidget::LoadSettings() {
  QSettings* settings = m_settings;
  const QVariant folder = settings ? settings->value(QStringLiteral("Trees/Space Explorer Dir")) : QVariant();
  // A stored empty folder leaves the page without one, as the user left it.
  if (folder.isValid() && folder.canConvert<QString>())
    SetCurrentDir(folder.toString());
  else
    SetCurrentDir(m_tree->DefaultFolder());
  const QVariant splitter =
      settings ? settings->value(QStringLiteral("Splitters/Space Explorer Splitter")) : QVariant();
  if (splitter.isValid() && splitter.canConvert<QByteArray>()) m_splitter->restoreState(splitter.toByteArray());
}

void CFileLightWidget::SaveSettings() {
  // A page never shown has loaded nothing: it must not overwrite what the
  // user kept.
  QSettings* settings = m_settings;
  if (!settings || !m_viewsConnected) return;
  settings->setValue(QStringLiteral("Trees/Space Explorer Dir"), m_currentFolder);
  settings->setValue(QStringLiteral("Splitters/Space Explorer Splitter"), m_splitter->saveState());
}

void CFileLightWidget::ConnectViews() {
  connect(m_tree, &CFileLightTree::DirSelected, this, &CFileLightWidget::OnTreeDirSelected);
  connect(m_tree, &CFileLightTree::FileSelected, this, &CFileLightWidget::OnTreeFileSelected);
  connect(m_pane, &CFileLightPane::DirSelected, this, &CFileLightWidget::OnFileLightDirSelected);
  connect(m_pane, &CFileLightPane::Updated, this, &CFileLightWidget::OnFileLightUpdated);
  // Connected after this class's own slots: Qt calls receivers in the order of connection, so
  // m_currentFolder is already up to date when DirSelected is passed on.
  connect(m_pane, &CFileLightPane::DirSelected, this, &CFileLightWidget::DirSelected);
  connect(m_tree, &CFileLightTree::DirSelected, this, &CFileLightWidget::DirSelected);
  // A double-click in the tree and the legend's button ask the controller.
  connect(m_tree, &CFileLightTree::AnalyzeRequested, this, &CFileLightWidget::Analyze);
  connect(m_pane->Legend(), &CFileLightLegend::AnalyzeRequested, this, &CFileLightWidget::Analyze);
  ResetScanState();
  // Comes after the connections, so that a folder selected in the tree while loading reaches the
  // pane through them.
  LoadSettings();
  m_viewsConnected = true;
}

void CFileLightWidget::SetCurrentDir(const QString& path) {
  m_currentFolder = path;
  // An empty path is remembered, so that StartScan asks for a folder, but the views keep what they
  // show.
  if (path.isEmpty()) return;
  m_tree->SetCurrentDir(path);
  m_pane->SetCurrentDir(path);
}

void CFileLightWidget::OnTreeDirSelected(const QString& path) {
  m_pane->SetCurrentDir(path);
  m_currentFolder = path;
}

void CFileLightWidget::OnFileLightDirSelected(const QString& path) {
  // A changed selection in the tree comes back through OnTreeDirSelected and hands the folder to
  // the pane, so this must precede Analyze.
  m_tree->SetCurrentDir(path);
  m_currentFolder = path;
  Analyze();
}

void CFileLightWidget::OnFileLightUpdated() {
  QHash<QString, double> sizes;
  // A stack replaces recursion, so deep folders cannot exhaust the call stack. A root with
  // children A and B is visited as root, B, A; the order does not matter, as sizes are keyed by
  // path.
  std::vector<const CDirInfo*> folders{m_pane->ScanTree().Root()};
  while (!folders.empty()) {
    const CDirInfo* folder = folders.back();
    folders.pop_back();
    sizes.insert(QString::fromStdU16String(folder->Path()), folder->TotalSize());
    folders.insert(folders.end(), folder->Children().begin(), folder->Children().end());
  }
  m_tree->Model()->SetFolderSizes(sizes);
  m_tree->Update(m_currentFolder);
  m_tree->ResizeTreeColumns();
}

void CFileLightWidget::OnAbort() { m_controller.SpaceExplorerStopped(); }

void CFileLightWidget::ResetScanState() {
  // The idle state: start linked, stop not. UniqueConnection keeps a repeated call from linking
  // the pane twice.
  connect(this, &CFileLightWidget::Started, m_pane, &CFileLightPane::OnStartScan, Qt::UniqueConnection);
  disconnect(this, &CFileLightWidget::Stopped, m_pane, &CFileLightPane::OnStopScan);
}

void CFileLightWidget::StartScan() {
  if (m_currentFolder.isEmpty()) {
    QMessageBox::warning(this, Tr("Nothing Selected"), Tr("Please select a drive or folder to analyze."),
                         QMessageBox::Ok);
    // Runs after control is back in the event loop, so the controller is not told of the stop from
    // inside the start.
    QTimer::singleShot(0, this, &CFileLightWidget::OnAbort);
    return;
  }
  // Linked before the start is sent, so that a stop arriving during it finds the pane.
  connect(this, &CFileLightWidget::Stopped, m_pane, &CFileLightPane::OnStopScan, Qt::UniqueConnection);
  emit Started();
  // Further starts do not reach the pane until StopScan or ResetScanState links it again.
  disconnect(this, &CFileLightWidget::Started, m_pane, &CFileLightPane::OnStartScan);
}

void CFileLightWidget::StopScan() {
  connect(this, &CFileLightWidget::Started, m_pane, &CFileLightPane::OnStartScan, Qt::UniqueConnection);
  emit Stopped();
  // Undone after the signal is out: a second StopScan still emits Stopped, but the pane no longer
  // hears it.
  disconnect(this, &CFileLightWidget::Stopped, m_pane, &CFileLightPane::OnStopScan);
}
