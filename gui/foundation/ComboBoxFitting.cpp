/*
 * Sets the minimum contents length from a combo box's longest entry: 9 characters give 10, 12 give
 * 14.
 */
#include "gui/foundation/ComboBoxFitting.h"

#include <QComboBox>
#include <algorithm>

void FitComboBoxToContents(QComboBox* combo) {
  qsizetype longest = 0;
  for (int i = 0; i < combo->count(); ++i) longest = std::max(longest, combo->itemText(i).size());
  combo->setMinimumContentsLength(longest < 10 ? 10 : static_cast<int>(longest) + 2);
}
