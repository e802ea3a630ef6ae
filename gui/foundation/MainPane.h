// What the pane stack asks of a main pane: a frame that is a view and takes
// the main window's animation tick. A pane whose page is not built yet is a
// plain CMainPane, an empty frame.
#pragma once

#include <QFrame>

#include "View.h"

class CMainPane : public QFrame, public IView {
  Q_OBJECT

 public:
  explicit CMainPane(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

 signals:
  void OnAnimate();
};
