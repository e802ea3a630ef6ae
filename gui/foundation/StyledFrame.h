// A frame (box or separator line) whose light and dark edges take the
// current skin's colours 6 and 7 at every paint. Callers set its shape and
// shadow.
#pragma once

#include <QFrame>

class CStyledFrame : public QFrame {
 public:
  explicit CStyledFrame(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A styled frame with the given shape and shadow (QFrame::setFrameStyle).
CStyledFrame* CreateStyledFrame(QWidget* parent, int frame_style);
