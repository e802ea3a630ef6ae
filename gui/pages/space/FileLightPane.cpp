/*
 * Runs one folder scan at a time and turns its result into the radial map. OnStartScan empties the
 * map and starts the builder on m_tree; the builder's Completed leads to a layout built from that
 * tree, its Stopped to an empty map. m_busy ties the steps together: it refuses a second start and
 * lets a late completion be dropped. A folder clicked in the map is not scanned here but passed on
 * as DirSelected.
 */
#include "gui/pages/space/FileLightPane.h"

#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "gui/core/FreeSpaceArea.h"
#include "gui/foundation/ApplicationObject.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WaitCursorGuard.h"
#include "gui/pages/space/RadialLayout.h"

namespace {

// The frame pictures in the order of the pane's members.
enum EFrame {
  TopLeft,
  TopCenter,
  TopRight,
  CenterCenter,
  CenterRight,
  CenterLeft,
  BottomLeft,
  BottomRight,
  BottomCenter
};
// Indexed by EFrame, so a picture added or moved here needs the same change in the enum, and a new
// count also in m_frame and SkinChanged.
constexpr const char* kFrameNames[] = {
    "filelight_top_left.png",      "filelight_top_center.png",   "filelight_top_right.png",
    "filelight_center_center.png", "filelight_center_right.png", "filelight_center_left.png",
    "filelight_bottom_left.png",   "filelight_bottom_right.png", "filelight_bottom_center.png"};

}  // namespace

CFileLightPane::CFileLightPane(IFreeSpaceController& controller, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext), m_controller(controller) {
  m_progress = new CProgressBarExWidget(this);
  m_progress->hide();
  m_control = new CFileLightControl(this);
  m_control->SetFileLiteInterface(m_controller.FileLiteInterface());
  m_legend = new CFileLightLegend;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(2, 2, 2, 2);
  outer->setSpacing(2);
  auto* inner = new QVBoxLayout;
  inner->setContentsMargins(2, 2, 2, 2);
  inner->setSpacing(2);
  auto* legendRow = new QHBoxLayout;
  legendRow->addWidget(m_legend);
  inner->addLayout(legendRow);
  inner->addWidget(m_progress);
  outer->addLayout(inner);
  outer->addWidget(m_control);
  setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);

  SkinChanged();
  m_builder = new CDirInfoTreeBuilder(this);
  connect(m_builder, &CDirInfoTreeBuilder::Progress, m_progress, qOverload<int>(&CProgressBarExWidget::setValue));
  connect(m_builder, &CDirInfoTreeBuilder::Completed, this, &CFileLightPane::OnScanCompleted);
  connect(m_builder, &CDirInfoTreeBuilder::Stopped, this, &CFileLightPane::OnScanStopped);
  connect(m_control, &CFileLightControl::FolderClicked, this, &CFileLightPane::OnFolderClicked);
  connect(m_control, &CFileLightControl::NeedUpdate, this, &CFileLightPane::OnStartScan);
  ConnectToSkinChanged(this, SLOT(SkinChanged()));
}

CFileLightPane::~CFileLightPane() {
  // Quietly: no slot of a half-destroyed pane may run.
  disconnect(m_builder, nullptr, this, nullptr);
  // m_tree is a member and is destroyed before the child objects, the builder among them, so the
  // worker has to be stopped in this body.
  m_builder->Stop();
}

void CFileLightPane::SetCurrentDir(const QString& path) {
  // The scan is given backslashes: "C:/Temp" becomes "C:\Temp". Nothing is scanned yet;
  // OnStartScan reads the folder.
  m_folder = QDir::toNativeSeparators(path).replace(u'/', u'\\');
}

void CFileLightPane::OnStartScan() {
  if (m_busy) return;
  m_control->Clear();
  m_progress->setText(m_folder);
  m_progress->show();
  m_legend->hide();
  repaint();
  // Set before the controller is told: a call that comes back to OnStartScan from there ends at
  // the check above.
  m_busy = true;
  m_controller.SpaceExplorerStarted();
  if (m_builder->Start(&m_tree, m_folder) != 0) m_busy = false;
  emit Busy(m_busy);
}

void CFileLightPane::OnStopScan() {
  // Cleared before Stop, so that OnScanCompleted drops a completion that is already queued.
  m_busy = false;
  m_builder->Stop();
  emit Busy(false);
}

void CFileLightPane::OnScanCompleted() {
  // A worker that ended just before a stop has its completion still queued:
  // the stop stands, and the map stays empty.
  if (!m_busy) return;
  CWaitCursorGuard wait;
  m_progress->setValue(0);
  m_legend->show();
  CRadialLayout layout = m_control->TakeLayout();
  BuildRadialLayout(m_tree, layout);
  m_control->SetLayout(std::move(layout));
  m_legend->SetBuildDone();
  m_controller.SpaceExplorerCompleted();
  // Until here OnStartScan returns early, so a start asked for during the calls above cannot touch
  // m_tree.
  m_busy = false;
  emit Updated();
  emit Busy(false);
  m_progress->setValue(0, m_folder);
}

void CFileLightPane::OnScanStopped() {
  m_busy = false;
  m_control->Clear();
  m_progress->setValue(0);
  m_legend->show();
  m_controller.SpaceExplorerStopped();
}

void CFileLightPane::OnFolderClicked(const QString& path) {
  CWaitCursorGuard wait;
  // The reverse of SetCurrentDir's change: "C:\Temp" leaves as "C:/Temp".
  emit DirSelected(QString(path).replace(u'\\', u'/'));
}

void CFileLightPane::SkinChanged() {
  for (int i = 0; i < 9; ++i) m_frame[i] = LoadSkinPixmap(kFrameNames[i]);
  m_cornerWidth = m_frame[TopLeft].width();
  m_cornerHeight = m_frame[TopLeft].height();
  update();
}

void CFileLightPane::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    const int h = m_cornerHeight;
    // Three bands, the outer two as high as the top left corner: in a pane 280 high with h = 10
    // the middle band starts at 10 and is 260 high, and the bottom one starts at 270.
    DrawThreePartPixmap(&painter, QRect(0, 0, width(), h), m_frame[TopLeft], m_frame[TopCenter], m_frame[TopRight]);
    DrawThreePartPixmap(&painter, QRect(0, h, width(), height() - 2 * h), m_frame[CenterLeft], m_frame[CenterCenter],
                        m_frame[CenterRight]);
    DrawThreePartPixmap(&painter, QRect(0, height() - h, width(), h), m_frame[BottomLeft], m_frame[BottomCenter],
                        m_frame[BottomRight]);
  }
  QWidget::paintEvent(event);
}
