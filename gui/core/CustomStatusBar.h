// The strip at the bottom of the main window: one small icon per
// maintenance area (registry, free space, traces, optimisation) that
// stands still while its area is idle and cycles through its frames while
// the area is busy, its tooltip saying what the area does; a size grip at
// the right end. The window forwards the application's busy and tooltip
// signals and its animation ticks here. A plain frame, so that the skins'
// style sheets draw it by class name.
#pragma once

#include <QFrame>
#include <QSize>

#include "gui/core/ModelCommon.h"
#include "gui/foundation/Translation.h"

class CAnimatedIcon;

// The small divider between two icons.
class CStatusBarSeparator : public QFrame {
  Q_OBJECT

 public:
  explicit CStatusBarSeparator(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  QSize sizeHint() const override;
};

class CCustomStatusBar : public QFrame, public CTranslatable {
  Q_OBJECT

 public:
  explicit CCustomStatusBar(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  // Whether any area's icon is busy.
  bool IsAnyIconBusy() const;
  // The icon of an area code (2, 4, 8 or 15); null for any other code.
  CAnimatedIcon* IconForPane(int pane) const;

  // As tall as the skin's status bar picture, which it stretches to its
  // width; it would like the picture's width.
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 public slots:
  void SkinChanged();
  void SetProgressIconBusy(CModelCommon::TPaneType pane, bool busy);
  void SetProgressIconTooltip(CModelCommon::TPaneType pane, QString text);
  void OnAnimate();

 private:
  QSize m_pictureSize;
  CAnimatedIcon* m_optimizeIcon;
  CAnimatedIcon* m_cleanIcon;
  CAnimatedIcon* m_recycleIcon;
  CAnimatedIcon* m_protectIcon;
};
