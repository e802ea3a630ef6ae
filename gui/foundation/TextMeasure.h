// Measuring texts in a font and shortening them to a width with "...".
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <initializer_list>
#include <memory>
#include <string>

class QLineEdit;
class QPushButton;

// The size of the text wrapped at word boundaries inside bounds' width and
// height, left and top aligned; whole pixels (truncated).
QSize MeasureWrappedText(const QString& text, const QFont& font, const QRect& bounds);
// The size of the text as one line.
QSize MeasureTextLine(const QFont& font, const QString& text);
// The text's width in the font, truncated to whole pixels.
int TextWidth(const QString& text, const QFont& font);
// The text, or a copy cut at its end to "...", that fits bounds' width; a
// text of one character is never cut, and the result is at least "...".
QString ElideTextRight(const QString& text, const QFont& font, const QRect& bounds);
// The text, or a copy cut at its start to "...", that fits the width.
QString ElideTextLeft(const QString& text, const QFont& font, int maximum_width);
// Gives the buttons one width: `least`, or the widest of their texts as
// the style in force pads them.
void FitButtonColumn(std::initializer_list<QPushButton*> buttons, int least);
// Widens a read-only line edit to show its whole text from its start.
void ShowWholeText(QLineEdit* field);
// A new wide copy of the text, owned by the caller.
std::unique_ptr<std::u16string> QStringToNewWString(const QString& text);
