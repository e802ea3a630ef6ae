// Pictures of windows as the screen shows them, kept under the build
// folder (<build>/screenshots/<group>/<name>.png, CALVORIX_SCREENSHOT_DIR)
// for a person to look at, and checks of chosen pixels in them.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

class QWidget;

// Shows `window`, waits until it is on the screen, paints it and grabs it
// from the screen; saves the picture and returns it (null when the window
// never showed or could not be grabbed). `saved` gets the file's path.
QImage Screenshot(QWidget* window, const QString& group, const QString& name, QString* saved = nullptr);

// The part `area` of the whole screen, whichever process's windows show
// there, grabbed and saved as Screenshot does (null when it could not be
// grabbed).
QImage ScreenAreaShot(const QRect& area, const QString& group, const QString& name, QString* saved = nullptr);

// The colour of `picture` (a screenshot of `window`) at the point `local`
// of `widget`, a widget inside the window; invalid outside the picture.
QColor PixelAt(const QImage& picture, const QWidget* window, const QWidget* widget, QPoint local);

// Whether two colours differ by at most `tolerance` in each channel.
bool SameColour(const QColor& actual, const QColor& expected, int tolerance = 2);
// "rgb(r, g, b)", for messages.
QString ColourText(const QColor& colour);
