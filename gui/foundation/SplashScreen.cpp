#include "gui/foundation/SplashScreen.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "gui/foundation/Translation.h"

CSplashScreen::CSplashScreen(const QPixmap& picture)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::SplashScreen),
      CTranslatable(kProgramTranslationContext),
      m_picture(picture) {
  setAttribute(Qt::WA_TranslucentBackground);
  QRect frame(QPoint(0, 0), m_picture.size());
  if (const QScreen* screen = QGuiApplication::primaryScreen()) frame.moveCenter(screen->geometry().center());
  setGeometry(frame);
}

void CSplashScreen::show() {
  QWidget::show();
  QCoreApplication::processEvents();
}

void CSplashScreen::paintEvent(QPaintEvent* /*event*/) {
  if (m_picture.isNull()) return;
  QPainter painter(this);
  painter.drawPixmap(0, 0, m_picture);
}
