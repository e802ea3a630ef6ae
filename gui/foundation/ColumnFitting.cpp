#include "gui/foundation/ColumnFitting.h"

#include <QEvent>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <vector>

namespace {

// The view's column that may be shortened, set by KeepColumnsFitted.
constexpr char kElidedColumnProperty[] = "fittedElidedColumn";

}  // namespace

QHeaderView* ColumnHeader(const QAbstractItemView* view) {
  if (const auto* table = qobject_cast<const QTableView*>(view)) return table->horizontalHeader();
  if (const auto* tree = qobject_cast<const QTreeView*>(view)) return tree->header();
  return nullptr;
}

int ColumnContentsWidth(const QAbstractItemView* view, int column) {
  const QHeaderView* header = ColumnHeader(view);
  if (header == nullptr || header->isSectionHidden(column)) return 0;
  // A style sheet set on the application reaches a widget when it is
  // polished; measured before that, the header's padding would be missing.
  const_cast<QHeaderView*>(header)->ensurePolished();
  const_cast<QAbstractItemView*>(view)->ensurePolished();
  const int title = header->isHidden() ? 0 : header->sectionSizeHint(column);
  return std::max(title, view->sizeHintForColumn(column));
}

void FitColumnsToContents(QAbstractItemView* view) {
  QHeaderView* header = ColumnHeader(view);
  if (header == nullptr || view->model() == nullptr) return;
  std::vector<int> needs(header->count(), 0);
  int last = -1;
  for (int column = 0; column < header->count(); ++column) {
    if (header->isSectionHidden(column)) continue;
    needs[column] = std::max(ColumnContentsWidth(view, column), header->minimumSectionSize());
    last = column;
    // A stretched last section given a width stretches over the room left
    // and shrinks back to that width, not below, when the room goes.
    if (header->sectionSize(column) < needs[column]) header->resizeSection(column, needs[column]);
  }
  // The header keeps the width last given to a stretched last section as
  // the least it shrinks back to when the view narrows: a wider one, from
  // longer texts since gone or from a wider window, would leave the view
  // scrolling sideways for a few pixels. Given what it needs, the section
  // stretches over the room left and shrinks to the view again.
  if (last >= 0 && header->stretchLastSection() && header->logicalIndex(header->count() - 1) == last)
    header->resizeSection(last, needs[last]);
  if (last < 0 || !view->isVisible()) return;
  // Where the columns together run past the view's edge, those wider than
  // they need give up the difference, so that the last one is seen whole
  // when the room allows it.
  int total = 0;
  for (int column = 0; column <= last; ++column)
    if (!header->isSectionHidden(column))
      total += column == last && header->stretchLastSection() ? needs[column] : header->sectionSize(column);
  int excess = total - view->viewport()->width();
  // A section exactly as wide as its hint clips the last letter under the
  // skins' padding: a column that gives way keeps the header's margins.
  const int slack = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  for (int column = 0; column < last && excess > 0; ++column) {
    if (header->isSectionHidden(column)) continue;
    const int spare = std::min(header->sectionSize(column) - needs[column] - slack, excess);
    if (spare <= 0) continue;
    header->resizeSection(column, header->sectionSize(column) - spare);
    excess -= spare;
  }
  // Still too wide: the column that may be shortened (a path) gives up the
  // rest, down to its title, and its texts are elided.
  const int elided =
      view->property(kElidedColumnProperty).isValid() ? view->property(kElidedColumnProperty).toInt() : -1;
  if (excess <= 0 || elided < 0 || elided >= last || header->isSectionHidden(elided)) return;
  const int title = header->isHidden() ? header->minimumSectionSize() : header->sectionSizeHint(elided);
  const int spare =
      std::min(header->sectionSize(elided) - std::max(title + slack, header->minimumSectionSize()), excess);
  if (spare > 0) header->resizeSection(elided, header->sectionSize(elided) - spare);
}

namespace {

// Fits its view's columns when the view is shown or resized.
class CFitOnShow : public QObject {
 public:
  explicit CFitOnShow(QAbstractItemView* view) : QObject(view), m_view(view) {
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
  }

 protected:
  // The viewport's own resize: the view's comes before its viewport has
  // the new width, which a narrower view's columns must be fitted to.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if ((watched == m_view && (event->type() == QEvent::Show || event->type() == QEvent::Resize)) ||
        (watched == m_view->viewport() && event->type() == QEvent::Resize))
      FitColumnsToContents(m_view);
    return false;
  }

 private:
  QAbstractItemView* m_view;
};

}  // namespace

void KeepColumnsFitted(QAbstractItemView* view, int elided_column) {
  QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  if (elided_column >= 0) {
    view->setProperty(kElidedColumnProperty, elided_column);
    // A path keeps its drive and its file's folder in sight.
    view->setTextElideMode(Qt::ElideMiddle);
  }
  const auto fit = [view] { FitColumnsToContents(view); };
  QObject::connect(model, &QAbstractItemModel::modelReset, view, fit);
  QObject::connect(model, &QAbstractItemModel::rowsInserted, view, fit);
  QObject::connect(model, &QAbstractItemModel::rowsRemoved, view, fit);
  QObject::connect(model, &QAbstractItemModel::dataChanged, view, fit);
  QObject::connect(model, &QAbstractItemModel::layoutChanged, view, fit);
  QObject::connect(model, &QAbstractItemModel::headerDataChanged, view, fit);
  new CFitOnShow(view);
  fit();
}
