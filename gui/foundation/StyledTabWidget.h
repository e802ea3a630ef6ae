// A tab widget whose frame and tab colours take the current skin's colours
// 2 to 5 at every paint.
#pragma once

#include <QTabWidget>

class CStyledTabWidget : public QTabWidget {
 public:
  explicit CStyledTabWidget(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
