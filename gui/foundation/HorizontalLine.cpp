#include "HorizontalLine.h"

QFrame* CreateHorizontalLine(QWidget* parent, Qt::WindowFlags flags) {
  auto* line = new QFrame(parent, flags);
  line->setObjectName(QStringLiteral("HorizontalLine"));
  return line;
}
