// CSidewaysScrollArea: a scroll area that scrolls its content sideways
// only, where the content needs more width than the page has, and is
// always as tall as the content needs with that scroll bar. What it holds
// is never cut at its lower edge: a chart's dates under the plot, the last
// check box of a settings block. Where the page as a whole is too tall for
// the window, the window's own scrolling takes over.
#pragma once

#include <QScrollArea>

class CSidewaysScrollArea : public QScrollArea {
 public:
  explicit CSidewaysScrollArea(QWidget* content, QWidget* parent = nullptr);

  QSize minimumSizeHint() const override;

 protected:
  // The content's needs change with its data and its texts, and a content
  // whose height follows its width needs another height when the area is
  // resized: the area asks its layout again then and when it is shown.
  bool viewportEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
};
