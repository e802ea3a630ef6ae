/*
 * Lays out the four area icons with dividers and a size grip, and keeps their pictures in step
 * with the skin. Calls that name an area go through IconForPane, which picks the icon, while
 * IconStem picks the picture names that belong to it. Idle pictures are loaded with each skin;
 * busy frames are loaded at an icon's first run and from then on reloaded with the skin. Animation
 * ticks go to all four icons alike.
 */
#include "gui/core/CustomStatusBar.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QSizeGrip>
#include <vector>

#include "gui/foundation/AnimatedIcon.h"
#include "gui/foundation/ApplicationObject.h"
#include "gui/foundation/SkinPixmaps.h"

namespace {

// Each skin needs this many numbered busy pictures per stem, besides the idle one.
constexpr int kBusyFrames = 8;
constexpr int kSpaceBeforeGrip = 100;

// The idle picture (the stem with "-0") and the busy frames ("-1" to "-8")
// of the current skin.
QPixmap IconPicture(const QString& stem, int frame) {
  // Stem "clean" and frame 0 give "clean-0.png".
  return LoadSkinPixmap(stem + u'-' + QString::number(frame) + u".png"_qs);
}

void LoadBusyFrames(CAnimatedIcon* icon, const QString& stem) {
  std::vector<QPixmap> frames;
  frames.reserve(kBusyFrames);
  for (int frame = 1; frame <= kBusyFrames; ++frame) frames.push_back(IconPicture(stem, frame));
  icon->SetBusyFrames(frames);
}

// The icon's stem of picture names.
QString IconStem(CModelCommon::TPaneType pane) {
  switch (pane) {
    case CModelCommon::PaneRegistry:
      return u"clean"_qs;
    case CModelCommon::PaneFreeSpace:
      return u"recycle"_qs;
    case CModelCommon::PaneTraces:
      return u"protect"_qs;
    default:
      // Any other code gets the optimizer's stem, whereas IconForPane returns null for it;
      // SetProgressIconBusy therefore tests the icon before it asks for a stem.
      return u"optimize"_qs;
  }
}

// Each of these must have a case in IconForPane, because SkinChanged uses the returned icon
// without a null test.
constexpr CModelCommon::TPaneType kIconPanes[] = {CModelCommon::PaneOptimize, CModelCommon::PaneRegistry,
                                                  CModelCommon::PaneFreeSpace, CModelCommon::PaneTraces};

}  // namespace

CStatusBarSeparator::CStatusBarSeparator(QWidget* parent, Qt::WindowFlags flags) : QFrame(parent, flags) {
  // Fixed in both directions, so the layout keeps the divider at its size hint.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CStatusBarSeparator::sizeHint() const { return QSize(20, 20); }

CCustomStatusBar::CCustomStatusBar(QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_optimizeIcon(new CAnimatedIcon(this)),
      m_cleanIcon(new CAnimatedIcon(this)),
      m_recycleIcon(new CAnimatedIcon(this)),
      m_protectIcon(new CAnimatedIcon(this)) {
  // Runs before the layout exists, to give the icons their pictures and set m_pictureSize;
  // minimumSizeHint allows for the missing layout.
  SkinChanged();

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The stretch takes up the spare width and so pushes the icons to the right.
  layout->addStretch();
  layout->addWidget(m_cleanIcon);
  layout->addWidget(new CStatusBarSeparator(this));
  layout->addWidget(m_recycleIcon);
  layout->addWidget(new CStatusBarSeparator(this));
  layout->addWidget(m_protectIcon);
  layout->addWidget(new CStatusBarSeparator(this));
  layout->addWidget(m_optimizeIcon);
  layout->addSpacing(kSpaceBeforeGrip);
  layout->addWidget(new QSizeGrip(this), 0, Qt::AlignBottom | Qt::AlignRight);

  ConnectToSkinChanged(this, SLOT(SkinChanged()));
}

bool CCustomStatusBar::IsAnyIconBusy() const {
  for (const CAnimatedIcon* icon : {m_optimizeIcon, m_cleanIcon, m_recycleIcon, m_protectIcon})
    if (icon->IsBusy()) return true;
  return false;
}

CAnimatedIcon* CCustomStatusBar::IconForPane(int pane) const {
  switch (pane) {
    case CModelCommon::PaneRegistry:
      return m_cleanIcon;
    case CModelCommon::PaneFreeSpace:
      return m_recycleIcon;
    case CModelCommon::PaneTraces:
      return m_protectIcon;
    case CModelCommon::PaneOptimize:
      return m_optimizeIcon;
    default:
      return nullptr;
  }
}

// The picture is stretched to the bar: its height is the bar's, its width
// no need (a small screen shows the whole line).
QSize CCustomStatusBar::minimumSizeHint() const {
  return QSize(layout() ? layout()->minimumSize().width() : 0, m_pictureSize.height());
}

// The larger value in each direction: an 800 by 24 picture with a layout minimum of 300 gives 800
// by 24, and with a minimum of 900 it gives 900 by 24.
QSize CCustomStatusBar::sizeHint() const { return m_pictureSize.expandedTo(minimumSizeHint()); }

void CCustomStatusBar::SkinChanged() {
  // The busy frames of an icon that has never been busy wait for its first
  // run: most starts show none of them.
  for (CModelCommon::TPaneType pane : kIconPanes) {
    CAnimatedIcon* icon = IconForPane(pane);
    icon->SetIdlePixmap(IconPicture(IconStem(pane), 0));
    if (icon->HasBusyFrames()) LoadBusyFrames(icon, IconStem(pane));
  }
  m_pictureSize = LoadSkinPixmap(u"status_bar.png"_qs).size();
  // The new picture may have another height, so the parent layout must ask for the size hints
  // again.
  updateGeometry();
  update();
}

void CCustomStatusBar::SetProgressIconBusy(CModelCommon::TPaneType pane, bool busy) {
  CAnimatedIcon* icon = IconForPane(pane);
  if (!icon) return;
  if (busy) {
    // Frames must be in place before SetBusy; later runs find them already loaded.
    if (!icon->HasBusyFrames()) LoadBusyFrames(icon, IconStem(pane));
    icon->SetBusy();
  } else {
    icon->SetIdle();
    // Replaces the last progress text, which would otherwise stay on an icon at rest.
    icon->SetToolTip(TranslatedQString(*this, "Idle"));
  }
}

void CCustomStatusBar::SetProgressIconTooltip(CModelCommon::TPaneType pane, QString text) {
  if (CAnimatedIcon* icon = IconForPane(pane)) icon->SetToolTip(text);
}

void CCustomStatusBar::OnAnimate() {
  for (CAnimatedIcon* icon : {m_optimizeIcon, m_cleanIcon, m_recycleIcon, m_protectIcon}) icon->OnAnimate();
}
