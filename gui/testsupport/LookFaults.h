// What a person sees wrong in a window as the screen shows it: texts that
// do not fit their widget, texts too faint against what lies behind them,
// check boxes of item views that look the same ticked and unticked,
// disabled controls drawn like enabled ones and focus that does not show.
// Each finder returns one line per fault, naming the widget and its text.
#pragma once

#include <QImage>
#include <QSet>
#include <QStringList>

class QWidget;

// Labels, buttons, check boxes, combo boxes, tabs, group titles and the
// headers and cells of item views (CutTexts.h) under `root` that are shown
// and whose text does not fit whole, measured with the widget's own font
// against the room its style leaves. A text shown shortened counts only
// where its tooltip does not show it whole.
QStringList CutWidgetTexts(const QWidget* root);

// Texts under `window` (a shown top-level window; `shot` its screenshot,
// in device pixels) whose contrast against their background is below
// 4.5:1, as the usual accessibility rule measures it: the background is
// the commonest colour where the text lies, the text's colour the pixel
// there that stands out most. Disabled controls are exempt, as the rule
// exempts them.
QStringList LowContrastTexts(const QWidget* window, const QImage& shot);

// The contrast ratio of two colours (1 to 21).
double ContrastRatio(QRgb a, QRgb b);

// Item views under `root` whose style draws a ticked, an unticked and a
// partly ticked item the same.
QStringList SameCheckMarks(const QWidget* root);

// Buttons, check boxes, fields and boxes under `root` that are shown and
// enabled and whose look does not change plainly when they take the focus:
// fewer pixels than half the control's outline change by a contrast of 3:1
// or more. Each widget is tried once (`tried` keeps them); the window must
// be active.
QStringList UnmarkedFocus(QWidget* root, QSet<const QWidget*>* tried);

// Buttons and menu entries under `root` that look the same disabled as
// enabled: their text keeps its colour and their face stays as it was.
// Each button and menu is tried once.
QStringList EnabledLookingDisabled(QWidget* root, QSet<const QObject*>* tried);

// Input controls (spin boxes, combo boxes, text fields, sliders, buttons
// without text; item views speak through their headers) under `root` that
// are shown and have no accessible name, neither their own nor that of a
// label naming them.
QStringList UnnamedControls(const QWidget* root);
