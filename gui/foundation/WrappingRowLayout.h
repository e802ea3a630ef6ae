// CWrappingRowLayout: a row of widgets and layouts that goes on in a line
// below where its room is short, as words wrap, so that a narrow page shows
// the same controls stacked instead of scrolling them sideways. Where the
// room is wide enough it is the row a QHBoxLayout makes of the same items:
// each at its preferred width, a gap before an item that follows another,
// and the items after a stretch pushed to the line's right end.
//
// Each line holds the items that fit whole at their preferred width; an
// item alone on a line narrower than that gets the line's width, never
// less than its minimum. A line is as tall as its tallest item (laid out
// by height for width where the item is); an item fills the line's height
// unless it was added with a vertical alignment.
#pragma once

#include <QLayout>
#include <QList>
#include <QStyle>

class CWrappingRowLayout : public QLayout {
 public:
  explicit CWrappingRowLayout(QWidget* parent = nullptr);
  ~CWrappingRowLayout() override;

  // `gap`: the room before the item, besides the spacing, when it follows
  // another on its line (none at a line's start).
  void AddWidget(QWidget* widget, Qt::Alignment alignment = {}, int gap = 0);
  void AddLayout(QLayout* layout, int gap = 0);
  // The items added from here on lie at the right end of their line.
  void AddStretch();

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  struct Entry {
    QLayoutItem* item = nullptr;
    int gap = 0;
    bool right = false;
  };

  void Add(QLayoutItem* item, int gap);
  // The layout's spacing, else the style's.
  int Spacing(QStyle::PixelMetric metric) const;
  int HorizontalSpacing() const;
  int VerticalSpacing() const;
  // Lays the items out in `rect` (margins included) and returns the height
  // they take; moves them only when `apply`.
  int Arrange(const QRect& rect, bool apply) const;

  QList<Entry> m_entries;
  bool m_pushRight = false;
};
