/*
 * Places items from left to right and begins a new line where the next one would not fit. Arrange
 * does both the measuring and the moving: heightForWidth runs it dry, setGeometry runs it for
 * real, so the height asked for and the height filled follow the same line breaks. The size hint
 * and the minimum are worked out apart from it, straight from the entries. The layout owns its
 * items from Add until takeAt hands them out, and each change to the entries invalidates what Qt
 * has cached.
 */
#include "gui/foundation/WrappingRowLayout.h"

#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <vector>

CWrappingRowLayout::CWrappingRowLayout(QWidget* parent) : QLayout(parent) {}

// Ends when takeAt finds the list empty and returns null. Deleting a widget's item leaves the
// widget itself to its parent.
CWrappingRowLayout::~CWrappingRowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void CWrappingRowLayout::AddWidget(QWidget* widget, Qt::Alignment alignment, int gap) {
  addChildWidget(widget);
  auto* item = new QWidgetItem(widget);
  item->setAlignment(alignment);
  Add(item, gap);
}

void CWrappingRowLayout::AddLayout(QLayout* layout, int gap) {
  addChildLayout(layout);
  Add(layout, gap);
}

// Stores no item: the flag is copied into each entry added later, so earlier entries keep their
// place.
void CWrappingRowLayout::AddStretch() {
  m_pushRight = true;
  invalidate();
}

void CWrappingRowLayout::addItem(QLayoutItem* item) { Add(item, 0); }

void CWrappingRowLayout::Add(QLayoutItem* item, int gap) {
  m_entries.append({item, gap, m_pushRight});
  invalidate();
}

int CWrappingRowLayout::count() const { return static_cast<int>(m_entries.size()); }

QLayoutItem* CWrappingRowLayout::itemAt(int index) const {
  // Qt walks a layout by raising the index until it gets null, so an index past the end must be
  // answered, not asserted.
  return index >= 0 && index < m_entries.size() ? m_entries[index].item : nullptr;
}

QLayoutItem* CWrappingRowLayout::takeAt(int index) {
  if (index < 0 || index >= m_entries.size()) return nullptr;
  QLayoutItem* item = m_entries.takeAt(index).item;
  invalidate();
  return item;
}

Qt::Orientations CWrappingRowLayout::expandingDirections() const {
  // The stretch takes the room a wide line leaves, as a box layout's does.
  Qt::Orientations directions = m_pushRight ? Qt::Horizontal : Qt::Orientations();
  for (const Entry& entry : m_entries) directions |= entry.item->expandingDirections();
  return directions;
}

bool CWrappingRowLayout::hasHeightForWidth() const { return true; }

int CWrappingRowLayout::heightForWidth(int width) const { return Arrange(QRect(0, 0, width, 0), false); }

int CWrappingRowLayout::Spacing(QStyle::PixelMetric metric) const {
  const int spacing = this->spacing();
  // A negative value means no spacing is set. The style may answer with a negative metric too,
  // which would make items overlap, hence the floor of 0.
  if (spacing >= 0) return spacing;
  const QWidget* parent = parentWidget();
  return parent ? std::max(0, parent->style()->pixelMetric(metric, nullptr, parent)) : 0;
}

int CWrappingRowLayout::HorizontalSpacing() const { return Spacing(QStyle::PM_LayoutHorizontalSpacing); }

int CWrappingRowLayout::VerticalSpacing() const { return Spacing(QStyle::PM_LayoutVerticalSpacing); }

QSize CWrappingRowLayout::sizeHint() const {
  // Everything in one line.
  QSize hint(0, 0);
  bool first = true;
  for (const Entry& entry : m_entries) {
    if (entry.item->isEmpty()) continue;
    const QSize item = entry.item->sizeHint().expandedTo(entry.item->minimumSize());
    // Widths 50 and 30 with spacing 6 and a gap of 10 before the second give 50 + 6 + 10 + 30 =
    // 96.
    hint.rwidth() += item.width() + (first ? 0 : HorizontalSpacing() + entry.gap);
    hint.setHeight(std::max(hint.height(), item.height()));
    first = false;
  }
  const QMargins margins = contentsMargins();
  return hint + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize CWrappingRowLayout::minimumSize() const {
  // Every item on a line of its own; the height follows the width.
  QSize minimum(0, 0);
  for (const Entry& entry : m_entries)
    if (!entry.item->isEmpty()) minimum = minimum.expandedTo(entry.item->minimumSize());
  const QMargins margins = contentsMargins();
  return minimum + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void CWrappingRowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  Arrange(rect, true);
}

int CWrappingRowLayout::Arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  struct Placed {
    const Entry* entry;
    int x;
    int width;
  };
  std::vector<std::vector<Placed>> lines;
  int end = 0;
  for (const Entry& entry : m_entries) {
    if (entry.item->isEmpty()) continue;
    const int hint = std::max(entry.item->sizeHint().width(), entry.item->minimumSize().width());
    // In a width of 100 with spacing 6, hints of 50, 40 and 30 break so: the second starts at 56
    // and ends at 96, the third would end at 132 and goes to a new line at 0.
    int x = lines.empty() ? 0 : end + HorizontalSpacing() + entry.gap;
    if (lines.empty() || x + hint > area.width()) {
      lines.emplace_back();
      x = 0;
    }
    // Only a line's first item can be narrowed: with 100 to fill, a hint of 140 and a minimum of
    // 60 give 100, a minimum of 120 gives 120 and overhangs.
    const int width =
        lines.back().empty() ? std::max(entry.item->minimumSize().width(), std::min(hint, area.width())) : hint;
    lines.back().push_back({&entry, x, width});
    end = x + width;
  }
  int y = area.top();
  for (const std::vector<Placed>& line : lines) {
    if (&line != &lines.front()) y += VerticalSpacing();
    int height = 0;
    for (const Placed& placed : line) {
      const QLayoutItem* item = placed.entry->item;
      height = std::max({height, item->minimumSize().height(),
                         item->hasHeightForWidth() ? item->heightForWidth(placed.width) : item->sizeHint().height()});
    }
    if (apply) {
      // Entries pushed right are the last on their line, so moving them all by the same spare room
      // keeps their spacing and cannot make them overlap.
      const int spare = std::max(0, area.width() - (line.back().x + line.back().width));
      for (const Placed& placed : line) {
        const QRect cell(area.left() + placed.x + (placed.entry->right ? spare : 0), y, placed.width, height);
        placed.entry->item->setGeometry(
            QStyle::visualRect(parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight, area, cell));
      }
    }
    y += height;
  }
  const QMargins margins = contentsMargins();
  // Without a visible item y has not moved, and the margins alone are returned.
  return y - area.top() + margins.top() + margins.bottom();
}
