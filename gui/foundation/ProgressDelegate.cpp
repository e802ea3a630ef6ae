/*
 * Draws the cells of chosen columns as progress bars and leaves the other columns to
 * QItemDelegate. For a bar cell, paint takes the text from the display role and the percentage
 * from Qt::UserRole. The pictures are cached, and a changed skin folder or base name is noticed at
 * the next paint, so no skin signal is needed here.
 */
#include "gui/foundation/ProgressDelegate.h"

#include <QPainter>

#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"

namespace {

const QSize kCorner(3, 4);
// Qt renders AlignRight together with AlignHCenter as right-aligned.
constexpr Qt::Alignment kTextBesideBarAlignment = Qt::AlignRight | Qt::AlignHCenter | Qt::AlignVCenter;

// Joins the parts to a file name: "progress-bar-ex" and "-100" give "progress-bar-ex-100.png".
QPixmap PictureOf(const QString& base_name, const char* suffix) {
  return LoadSkinPixmap(base_name + QLatin1String(suffix) + QLatin1String(".png"));
}

}  // namespace

ProgressDelegate::ProgressDelegate() : m_imageBaseName(QStringLiteral("progress-bar-ex")) {}

const ProgressDelegate::Pictures& ProgressDelegate::CurrentPictures() const {
  const QString& folder = GetSkinColors().FolderName();
  if (!m_picturesLoaded || m_pictures.skinFolder != folder || m_pictures.baseName != m_imageBaseName) {
    m_pictures.skinFolder = folder;
    m_pictures.baseName = m_imageBaseName;
    m_pictures.full = PictureOf(m_imageBaseName, "-100");
    m_pictures.empty = PictureOf(m_imageBaseName, "-0");
    m_pictures.frame = PictureOf(m_imageBaseName, "-frame");
    m_picturesLoaded = true;
  }
  return m_pictures;
}

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  if (!m_columns.contains(index.column())) {
    QItemDelegate::paint(painter, option, index);
    painter->restore();
    return;
  }
  const QString text = index.data(Qt::DisplayRole).toString();
  // The model gives percent, so 45 becomes 0.45; a cell without such data gives 0.
  const double fraction = index.data(Qt::UserRole).toDouble() / 100.0;
  const Pictures& pictures = CurrentPictures();
  const QRect cell = option.rect;
  if (m_textBesideBar) {
    painter->drawText(cell, kTextBesideBarAlignment, text);
    // The bar takes two thirds of the cell less 4 pixels: a cell 150 wide gets a bar of 96,
    // starting 2 pixels in, and the right-aligned text has the rest.
    const QRect bar(cell.left() + 2, cell.top() + 1, static_cast<int>(cell.width() / 1.5 - 4), cell.height() - 2);
    DrawPixmapProgressBar(painter, bar, kCorner, pictures.frame, pictures.empty, pictures.full, fraction);
  } else {
    DrawPixmapProgressBar(painter, cell, kCorner, pictures.frame, pictures.empty, pictures.full, fraction);
    // Drawn after the bar, so that the text lies on top of it.
    painter->drawText(cell.adjusted(5, 5, 0, 0), Qt::AlignLeft, text);
  }
  painter->restore();
}

// Empty on purpose of the override: QItemDelegate::paint calls it, so the ordinary columns show no
// focus rectangle either.
void ProgressDelegate::drawFocus(QPainter*, const QStyleOptionViewItem&, const QRect&) const {}

// The parent deletes the delegate; with a null parent that is left to the caller, as item views do
// not take ownership of delegates.
ProgressDelegate* CreateProgressDelegate(int column, QObject* parent) {
  auto* delegate = new ProgressDelegate;
  delegate->setParent(parent);
  delegate->AddColumn(column);
  return delegate;
}

ProgressDelegate* CreateProgressDelegate(int column, const QString& image_base_name, bool text_beside_bar,
                                         QObject* parent) {
  ProgressDelegate* delegate = CreateProgressDelegate(column, parent);
  // Setting the name after creation costs no extra loading, since pictures are first read when a
  // bar cell is painted.
  delegate->SetImageBaseName(image_base_name);
  delegate->SetTextBesideBar(text_beside_bar);
  return delegate;
}
