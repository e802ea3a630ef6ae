#include "gui/foundation/HorizontalLine.h"

QFrame* CreateHorizontalLine(QWidget* parent, Qt::WindowFlags flags) {
  auto* line = new QFrame(parent, flags);
  line->setObjectName(QStringLiteral("HorizontalLine"));
  // A plain frame asks for no height: laid out centred in a row it would
  // get none, and the skin's one-pixel line would not show.
  line->setMinimumHeight(1);
  return line;
}
