// CProgressBarExWidgetBase: the update program's painted progress bar. It
// draws three images its owner gives it (a frame, an empty bar and a full
// bar), each stretched to the width with its ends kept (the skin
// pictures' StretchPixmapToWidth), fills a share of
// the empty bar by value, and can show a one-line text on the bar,
// shortened with "..." when it does not fit (the full text then as tool
// tip). It does not follow the skin by itself: its owner picks the images.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QWidget>
#include <memory>

struct ProgressBarImages {
  QPixmap frame;
  QPixmap empty;
  QPixmap full;
};

class CProgressBarExWidgetBase : public QWidget {
  Q_OBJECT

 public:
  CProgressBarExWidgetBase(const QPixmap& frame, const QPixmap& empty, const QPixmap& full, QWidget* parent = nullptr,
                           Qt::WindowFlags flags = {});
  ~CProgressBarExWidgetBase() override;

  int minimum() const { return m_minimum; }
  int maximum() const { return m_maximum; }
  int value() const { return m_value; }
  const QString& text() const { return m_text; }
  void setRange(int minimum, int maximum);
  QSize sizeHint() const override;

 public slots:
  void reset();
  void setMaximum(int maximum);
  void setMinimum(int minimum);
  void setValue(int value);
  void setValue(int value, const QString& text);
  void setStyle(const QPixmap& frame, const QPixmap& empty, const QPixmap& full);
  void setTextColor(const QColor& color);
  void setText(const QString& text);

 signals:
  void valueChanged(int value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The text area: the widget narrowed by the margin's width on each side.
  QRect TextRect(int height) const;
  QString ElidedText(const QRect& area);

  int m_minimum = 0;
  int m_maximum = 100;
  int m_value = 0;
  QString m_text;
  QColor m_textColor = Qt::black;
  std::unique_ptr<ProgressBarImages> m_images;
  QSize m_margin{3, 5};
};
