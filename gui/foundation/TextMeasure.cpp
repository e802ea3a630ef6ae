/*
 * Measures text through Qt's font metrics, cuts it to a width and sizes line edits and buttons to
 * what they show. The two cutting functions judge fit by TextWidth, so a text less than a pixel
 * over the limit still counts as fitting. Nothing is kept between calls; the two widget functions
 * change the widgets they are given.
 */
#include "gui/foundation/TextMeasure.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace {
const QString kEllipsis = QStringLiteral("...");
}

QSize MeasureWrappedText(const QString& text, const QFont& font, const QRect& bounds) {
  const QRectF box = QFontMetricsF(font).boundingRect(QRectF(0, 0, bounds.width(), bounds.height()),
                                                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
  return QSize(static_cast<int>(box.width()), static_cast<int>(box.height()));
}

QSize MeasureTextLine(const QFont& font, const QString& text) {
  return QFontMetrics(font).size(Qt::TextSingleLine, text);
}

int TextWidth(const QString& text, const QFont& font) {
  return static_cast<int>(QFontMetricsF(font).horizontalAdvance(text));
}

QString ElideTextRight(const QString& text, const QFont& font, const QRect& bounds) {
  const int full = TextWidth(text, font);
  if (bounds.width() >= full) return text;
  if (text.size() <= 1) return text;
  QString s = text + kEllipsis;
  // A first cut in proportion to the width that is missing, then one
  // character at a time.
  if (full == 0) {
    s.remove(s.size() - 6, 3);
  } else {
    // Width 50 against a full 100 gives ratio 0.5, so a text of 10 characters loses n = 5: from
    // the 13 characters with the dots, 5 go from index 5 on, leaving the first 5 and "...".
    const double ratio = std::max(0.0, static_cast<double>(bounds.width()) / full);
    const auto n = std::min<qsizetype>(static_cast<qsizetype>((1 - ratio) * text.size()), text.size());
    s.remove(s.size() - n - 3, n);
  }
  while (s.size() >= 4 && TextWidth(s, font) > bounds.width()) s.remove(s.size() - 4, 1);
  return s;
}

QString ElideTextLeft(const QString& text, const QFont& font, int maximum_width) {
  if (TextWidth(text, font) <= maximum_width) return text;
  if (text.size() <= 1) return text;
  // The dots replace the first three characters, then characters go from index 3, just behind the
  // dots: "abcdefgh" becomes "...defgh", then "...efgh".
  QString s = kEllipsis + text.mid(3);
  while (s.size() >= 4 && TextWidth(s, font) > maximum_width) s.remove(3, 1);
  return s;
}

std::unique_ptr<std::u16string> QStringToNewWString(const QString& text) {
  return std::make_unique<std::u16string>(text.toStdU16String());
}

void ShowWholeText(QLineEdit* field) {
  // As the line edit sizes itself, with the text's own width in place of
  // its usual count of characters.
  const QMargins text = field->textMargins(), contents = field->contentsMargins();
  const QFontMetrics metrics(field->font());
  QStyleOptionFrame option;
  option.initFrom(field);
  option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
  const QSize inner(
      metrics.horizontalAdvance(field->text()) + 4 + text.left() + text.right() + contents.left() + contents.right(),
      metrics.height());
  const int width = field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, inner, field).width();
  // Only raises the minimum, so a later call with a shorter text does not narrow the field again.
  field->setMinimumWidth(std::max(field->minimumWidth(), width));
  field->setCursorPosition(0);
}

void FitButtonColumn(std::initializer_list<QPushButton*> buttons, int least) {
  int width = least;
  for (QPushButton* button : buttons) {
    // The size hint depends on the style's font and padding, which an unshown button may not have
    // until it is polished.
    button->ensurePolished();
    width = std::max(width, button->sizeHint().width());
  }
  for (QPushButton* button : buttons) button->setFixedWidth(width);
}
