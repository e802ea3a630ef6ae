// The dial of the performance check: ten ready pictures, frame 0 (no
// rating) to frame 9 (excellent), each decoded when first shown. A status
// slot starts a sweep from where the needle stands; each animation tick
// moves it one frame towards the target, and the tick after the one that
// reaches the target ends the sweep. A sweep that moves asks for the ticks
// (CAnimationDemand).
#pragma once

#include <QPixmap>
#include <QWidget>
#include <optional>
#include <vector>

class CAnimatedGauge : public QWidget {
  Q_OBJECT

 public:
  explicit CAnimatedGauge(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  int CurrentFrame() const { return m_currentFrame; }
  bool IsSweeping() const { return m_animation.has_value(); }

  QSize sizeHint() const override;

 public slots:
  void SetPoor();
  void SetFair();
  void SetExcellent();
  void SetUnknown();
  void OnAnimate();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Sweep {
    int start;
    int target;
    int step;
  };
  void SweepTo(int target);
  const QPixmap& Frame(int frame);

  QString m_skinFolder;
  std::vector<QPixmap> m_frames;
  int m_currentFrame = 0;
  std::optional<Sweep> m_animation;
};
