/*
 * Paints the idle picture or the current busy frame; a change of state or frames restates the wish
 * for ticks as busy with at least one frame, and OnAnimate tests the same condition, so a tick
 * that arrives late changes nothing.
 */
#include "gui/foundation/AnimatedIcon.h"

#include <QPainter>

#include "gui/foundation/AnimationEngine.h"

CAnimatedIcon::CAnimatedIcon(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CAnimatedIcon::SetIdlePixmap(const QPixmap& pixmap) { m_idlePixmap = pixmap; }

void CAnimatedIcon::SetBusyFrames(const std::vector<QPixmap>& frames) {
  m_busyFrames = frames;
  // CurrentPixmap indexes without a check, so an index past the end of a shorter list restarts: at
  // 5, a list of four gives 0.
  if (m_frameIndex >= static_cast<int>(m_busyFrames.size())) m_frameIndex = 0;
  CAnimationDemand::Instance().Want(this, m_busy && !m_busyFrames.empty());
}

QSize CAnimatedIcon::sizeHint() const { return m_idlePixmap.size(); }

void CAnimatedIcon::SetIdle() {
  m_busy = false;
  m_frameIndex = 0;
  CAnimationDemand::Instance().Want(this, false);
  repaint();
}

void CAnimatedIcon::SetBusy() {
  m_busy = true;
  m_frameIndex = 0;
  CAnimationDemand::Instance().Want(this, !m_busyFrames.empty());
  repaint();
}

void CAnimatedIcon::OnAnimate() {
  if (!m_busy || m_busyFrames.empty()) return;
  m_frameIndex = (m_frameIndex + 1) % static_cast<int>(m_busyFrames.size());
  update();
}

void CAnimatedIcon::SetToolTip(const QString& text) { setToolTip(text); }

const QPixmap& CAnimatedIcon::CurrentPixmap() const {
  return !m_busy || m_busyFrames.empty() ? m_idlePixmap : m_busyFrames[m_frameIndex];
}

void CAnimatedIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, CurrentPixmap());
}
