// The table models' base (see Nq2TableModelBase.h).
#include "gui/core/Nq2TableModelBase.h"

// Answers the alignment role for column headers, as an int that QVariant can hold, and passes
// other requests to Qt's item model.
QVariant CNq2TableModelBase::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole)
    return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
  return QAbstractItemModel::headerData(section, orientation, role);
}
