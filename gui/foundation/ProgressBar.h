// The progress bars of the program's pages, painted from two pictures of
// the current skin: the frame stretched to the bar's width and the fill
// stretched to the done part, with an optional text centred in the bar.
// CProgressBarExWidget paints; CProgressBar is what pages place: the bar at
// the top of a row that can take further widgets (a Stop button). GUI
// thread only.
#pragma once

#include <QHBoxLayout>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

class CProgressBarExWidget : public QWidget {
  Q_OBJECT

 public:
  explicit CProgressBarExWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CProgressBarExWidget() override;

  int maximum() const { return m_maximum; }
  int minimum() const { return m_minimum; }
  int value() const { return m_value; }
  const QString& text() const { return m_text; }
  void setRange(int minimum, int maximum);
  // Reads both pictures from the current skin again.
  void LoadPixmaps();

  QSize sizeHint() const override;

 public slots:
  void reset();
  void setMaximum(int maximum);
  void setMinimum(int minimum);
  // The value is kept as given (not clamped); painting clamps the fill.
  // True when it changed, and only then is a repaint scheduled.
  bool setValue(int value);
  void setValue(int value, const QString& text);
  // A text too wide for the bar is shown shortened, its whole in the tool tip.
  void setText(const QString& text);
  void SkinChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Pixmaps {
    QPixmap frame;
    QPixmap fill;
  };
  void SetToolTipFor(const QString& text, const QRect& text_rect);

  int m_minimum = 0;
  int m_maximum = 100;
  int m_value = 0;
  QString m_text;
  std::unique_ptr<Pixmaps> m_pixmaps;
  const QSize m_corner{3, 4};
};

class CProgressBar : public QWidget {
  Q_OBJECT

 public:
  explicit CProgressBar(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  // The row that holds the bar; callers append their own widgets to it.
  QHBoxLayout* RowLayout() const { return m_row; }
  CProgressBarExWidget* Bar() const { return m_bar; }
  int maximum() const { return m_bar->maximum(); }
  int minimum() const { return m_bar->minimum(); }
  int value() const { return m_bar->value(); }
  void setRange(int minimum, int maximum) { m_bar->setRange(minimum, maximum); }

 public slots:
  void reset();
  void setMaximum(int maximum);
  void setMinimum(int minimum);
  // False, and nothing happens, when the number is the bar's already.
  bool setValue(int value);
  void setValue(int value, const QString& text);
  // The text only; the number stays.
  void setValue(const QString& text);
  void setValue(const std::u16string& text);

 private:
  CProgressBarExWidget* m_bar;
  QHBoxLayout* m_row;
};
