// What a person sees wrong in a window as the screen shows it: texts that
// do not fit their widget, texts too faint against what lies behind them,
// check boxes of item views that look the same ticked and unticked,
// disabled controls drawn like enabled ones and focus that does not show.
// Each finder returns one line per fault, naming the widget and its text.
#pragma once

#include <QFont>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSet>
#include <QStringList>

class QWidget;

// A text that a widget paints itself (a chart's axis labels, a banner's
// step names): the area it is drawn in, in the widget's coordinates, and
// the font it is drawn with. The widgets that paint texts say where.
struct PaintedText {
  const QWidget* widget = nullptr;
  QString text;
  QRect area;
  QFont font;
};

// Labels, buttons, check boxes, combo boxes, tabs, group titles and the
// headers and cells of item views (CutTexts.h) under `root` that are shown
// and whose text does not fit whole, measured with the widget's own font
// against the room its style leaves, and header sections that the view's
// edge cuts. A control cut by its parent's edge counts, and so does one
// only partly seen in a scroll area inside the window that shows its
// start. A text shown shortened counts only where its tooltip does not
// show it whole.
QStringList CutWidgetTexts(const QWidget* root);

// Painted texts of shown widgets that do not fit their area in their font,
// or whose area a person does not see whole: the widget's own edge, a
// parent's or a scroll area's viewport cuts it (a scroll area that fills
// a window too large for its screen only scrolls it).
QStringList CutPaintedTexts(const QList<PaintedText>& texts);

// Texts under `window` (a shown top-level window; `shot` its screenshot,
// in device pixels), progress bars' texts among them, whose contrast
// against their background is below
// 4.5:1, as the usual accessibility rule measures it: the background is
// the commonest colour where the text lies, the text's colour the pixel
// there that stands out most. The rule exempts disabled controls, but a
// disabled text must still be read: buttons', check boxes' and radio
// buttons' captions, labels, group titles and item views' rows, whole
// views or single rows disabled, must stand out 3:1. `painted` adds the
// texts the window's widgets paint themselves.
QStringList LowContrastTexts(const QWidget* window, const QImage& shot, const QList<PaintedText>& painted = {});

// Unticked check boxes under `window` (their own widgets and the first
// rows' boxes of item views) whose box does not stand out 3:1 from what it
// lies on, as the rule for a control's outline asks.
QStringList FaintCheckBoxes(const QWidget* window, const QImage& shot);

// The contrast ratio of two colours (1 to 21).
double ContrastRatio(QRgb a, QRgb b);

// Item views under `root` whose style draws a ticked, an unticked and a
// partly ticked item the same.
QStringList SameCheckMarks(const QWidget* root);

// Buttons, check boxes, fields, boxes and item views under `root` that are
// shown and enabled and whose look does not change plainly when they take
// the focus: fewer pixels than half the control's outline change by a
// contrast of 3:1 or more. Each widget is tried once (`tried` keeps them); the window must
// be active.
QStringList UnmarkedFocus(QWidget* root, QSet<const QWidget*>* tried);

// Buttons and menu entries under `root` that look the same disabled as
// enabled: their text keeps its colour and their face stays as it was.
// Each button and menu is tried once.
QStringList EnabledLookingDisabled(QWidget* root, QSet<const QObject*>* tried);

// Input controls (spin boxes, combo boxes, text fields, sliders, buttons
// without text, item views) under `root` that are shown and have no
// accessible name, neither their own nor that of a label naming them, and
// combo boxes named only by the value they show.
QStringList UnnamedControls(const QWidget* root);

// Widgets that item views under `root` keep on their cells (open editors,
// bars) and that do not follow their rows: shown for a row that is hidden,
// lying outside their cell, or cut by the view's edge.
QStringList StrayIndexWidgets(const QWidget* root);

// The window and the widgets in it that are shown smaller than their
// layout's minimum: what they hold runs past their edge and is cut there,
// as a page taller than the room the window gives it, or buttons pressed
// into each other in a panel of fixed size.
QStringList SqueezedWidgets(const QWidget* window);

// Scroll areas under `window` that scroll sideways: a page or a dialog's
// contents wider than the room given to them (only their height may
// scroll), or a table whose stretched last column would leave room to
// spare if it shrank to the view.
QStringList SidewaysScrollBars(const QWidget* window);
