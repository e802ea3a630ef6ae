// A small picture that is still while idle and cycles through its frames
// while busy, one frame per tick of the animation engine, for which it asks
// (CAnimationDemand) while busy with frames. GUI thread only: the engine's
// ticks reach it through queued connections.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <vector>

class CAnimatedIcon : public QWidget {
  Q_OBJECT

 public:
  explicit CAnimatedIcon(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  void SetIdlePixmap(const QPixmap& pixmap);
  // Replaces all frames. The frame shown stays where it is when the new list
  // still has it, and restarts at the first frame otherwise.
  void SetBusyFrames(const std::vector<QPixmap>& frames);
  bool HasBusyFrames() const { return !m_busyFrames.empty(); }
  bool IsBusy() const { return m_busy; }
  int FrameIndex() const { return m_frameIndex; }
  // The picture on show: the idle one, or the current busy frame.
  const QPixmap& CurrentPixmap() const;

  QSize sizeHint() const override;

 public slots:
  void SetIdle();
  void SetBusy();
  // Steps to the next frame while busy; nothing while idle or without frames.
  void OnAnimate();
  void SetToolTip(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap m_idlePixmap;
  std::vector<QPixmap> m_busyFrames;
  bool m_busy = false;
  int m_frameIndex = 0;
};
