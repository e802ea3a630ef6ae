// CBaseStyleWidget: the kit's plain container widget. Panes and pages put
// their grids on one so that style sheets can address them by class.
#pragma once

#include <QWidget>

class CBaseStyleWidget : public QWidget {
  Q_OBJECT

 public:
  explicit CBaseStyleWidget(QWidget* parent = nullptr);
};
