// Screenshots of windows and their pixels (see Screenshot.h).
#include "gui/testsupport/Screenshot.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

namespace {

// How long a loaded machine may take to map and expose a window.
constexpr int kExposeLimitMs = 60000;

QString ScreenshotFolder() {
  const QString configured = qEnvironmentVariable("CALVORIX_SCREENSHOT_DIR");
  return configured.isEmpty() ? QDir::tempPath() + "/calvorix-screenshots" : configured;
}

// Saves a grabbed picture under the group's folder.
QImage Keep(const QImage& picture, const QString& group, const QString& name, QString* saved) {
  if (picture.isNull()) return {};
  const QString folder = ScreenshotFolder() + "/" + group;
  QDir().mkpath(folder);
  const QString file = folder + "/" + name + ".png";
  picture.save(file, "PNG");
  if (saved) *saved = file;
  return picture;
}

}  // namespace

QImage Screenshot(QWidget* window, const QString& group, const QString& name, QString* saved) {
  window->show();
  if (!QTest::qWaitForWindowExposed(window, kExposeLimitMs)) return {};
  // A widget whose text or contents just changed has only asked for its new
  // size: the layouts run first, so that the painting below shows every
  // widget at the size the user would see.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // A painting now, flushed to the server before the grab is asked for:
  // the server handles one client's requests in order, so the grab sees it.
  window->repaint();
  QCoreApplication::processEvents();
  QScreen* screen = window->screen();
  if (!screen) return {};
  return Keep(screen->grabWindow(window->winId()).toImage(), group, name, saved);
}

QImage ScreenAreaShot(const QRect& area, const QString& group, const QString& name, QString* saved) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  // Window 0: the screen's root, with every client's windows on it.
  return Keep(screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage(), group, name, saved);
}

QColor PixelAt(const QImage& picture, const QWidget* window, const QWidget* widget, QPoint local) {
  const QPoint at = widget == window ? local : widget->mapTo(window, local);
  // The grab is in device pixels.
  const QPoint device = at * window->devicePixelRatioF();
  if (!picture.rect().contains(device)) return {};
  return picture.pixelColor(device);
}

bool SameColour(const QColor& actual, const QColor& expected, int tolerance) {
  return actual.isValid() && std::abs(actual.red() - expected.red()) <= tolerance &&
         std::abs(actual.green() - expected.green()) <= tolerance &&
         std::abs(actual.blue() - expected.blue()) <= tolerance;
}

QString ColourText(const QColor& colour) {
  if (!colour.isValid()) return QStringLiteral("no colour");
  return QStringLiteral("rgb(%1, %2, %3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}
