// The file-group editor's tree items (see TreeWidgetItemIconEx.h).
#include "gui/pages/space/TreeWidgetItemIconEx.h"

#include "gui/foundation/FileTypeIcons.h"

namespace {

// Answers column 0's icon and size itself and leaves the other roles and columns to
// QTreeWidgetItem; the icon is kept in m_icon, not in the base item's data.
constexpr int kIconSide = 15;

}  // namespace

QVariant CTreeWidgetItemIconEx::data(int column, int role) const {
  if (column == 0 && role == Qt::SizeHintRole) return QSize(kIconSide, kIconSide);
  if (column == 0 && role == Qt::DecorationRole) {
    if (!m_loaded) {
      m_icon = CFileTypeIcons::Instance().GetIcon(m_extension, false);
      m_loaded = true;
    }
    return m_icon;
  }
  return QTreeWidgetItem::data(column, role);
}

void CTreeWidgetItemIconEx::setData(int column, int role, const QVariant& value) {
  if (column == 0 && role == Qt::DecorationRole) {
    m_icon = value.value<QPixmap>();
    // A null pixmap leaves m_loaded as it was, so an icon not yet fetched is still looked up
    // later.
    if (!m_icon.isNull()) m_loaded = true;
    return;
  }
  QTreeWidgetItem::setData(column, role, value);
}
