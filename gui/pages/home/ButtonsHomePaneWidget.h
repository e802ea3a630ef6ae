// The left column's pane while the home area is current: under the "Home"
// title a short description of the performance check, then the buttons to
// the other areas. It is the pane the column shows first, so it is built
// whole by its constructor.
#pragma once

#include "gui/panels/ButtonsPaneWidget.h"

class CButtonsHomePaneWidget : public CButtonsPaneWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CButtonsHomePaneWidget(IController& controller, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  const CNavFrame& Frame() const { return m_frame; }

 public slots:
  void SkinChanged();

 private:
  CNavFrame m_frame;
};
