#include "gui/core/EmptyMainWindow.h"

#include <QIcon>

CEmptyMainWindow::CEmptyMainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(tr("Calvorix"));
  setWindowIcon(QIcon(QStringLiteral(":/images/icon_tray_idle.png")));
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("CentralWidget"));
  // Style sheets colour a plain QWidget only when it paints its styled
  // background.
  central->setAttribute(Qt::WA_StyledBackground);
  setCentralWidget(central);
  resize(900, 640);
}
