#include "gui/pages/home/AnimatedGauge.h"

#include <QPainter>

#include "gui/foundation/AnimationEngine.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"

namespace {

constexpr int kFrameCount = 10;
constexpr int kUnknownFrame = 0;
constexpr int kPoorFrame = 1;
constexpr int kFairFrame = 5;
constexpr int kExcellentFrame = 9;

}  // namespace

CAnimatedGauge::CAnimatedGauge(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_skinFolder(GetSkinColors().FolderName()), m_frames(kFrameCount) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The resting dial now; the others when a sweep first passes them, so
  // that the program's start decodes one picture instead of ten.
  Frame(m_currentFrame);
}

QSize CAnimatedGauge::sizeHint() const { return m_frames.front().size(); }

const QPixmap& CAnimatedGauge::Frame(int frame) {
  QPixmap& picture = m_frames[static_cast<std::size_t>(frame)];
  // From the skin of the dial's making: a skin switch keeps its pictures.
  if (picture.isNull()) picture = LoadImagePixmap(m_skinFolder + u"/gauge-f"_qs + QString::number(frame) + u".png"_qs);
  return picture;
}

void CAnimatedGauge::SetPoor() { SweepTo(kPoorFrame); }
void CAnimatedGauge::SetFair() { SweepTo(kFairFrame); }
void CAnimatedGauge::SetExcellent() { SweepTo(kExcellentFrame); }
void CAnimatedGauge::SetUnknown() { SweepTo(kUnknownFrame); }

void CAnimatedGauge::SweepTo(int target) {
  // A sweep in progress is abandoned where it stands.
  m_animation = Sweep{m_currentFrame, target, 1};
  CAnimationDemand::Instance().Want(this, target != m_currentFrame);
  repaint();
}

void CAnimatedGauge::OnAnimate() {
  if (!m_animation) return;
  Sweep& sweep = *m_animation;
  if (sweep.target == sweep.start) return;
  ++sweep.step;
  const int frame = sweep.target > sweep.start ? sweep.start + sweep.step - 1 : sweep.start - (sweep.step - 1);
  const bool passed = sweep.target > sweep.start ? frame > sweep.target : frame < sweep.target;
  if (passed) {
    m_animation.reset();
    CAnimationDemand::Instance().Want(this, false);
    return;
  }
  m_currentFrame = frame;
  update();
}

void CAnimatedGauge::paintEvent(QPaintEvent*) {
  if (m_currentFrame < 0 || m_currentFrame >= static_cast<int>(m_frames.size())) return;
  QPainter painter(this);
  painter.drawPixmap(0, 0, Frame(m_currentFrame));
}
