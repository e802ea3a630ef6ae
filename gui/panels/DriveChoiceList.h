// The list of checkable drives that the drive choices of the schedule's
// tasks show: one item per drive of the optimisation model, "(name) label",
// the drive's display name kept as the item's data. Volume labels are
// outside text: they only ever reach plain item texts.
#pragma once

#include <QStringList>

#include "VolumeSelection.h"

class CTranslatable;
class QTreeWidget;

// Fills `list` from the application's drive model, asking the engine for
// each label (empty when it cannot say), in display-name order.
void FillDriveChoiceList(QTreeWidget* list, const CTranslatable& texts);

// The display names of the fully ticked items, in list order.
std::vector<std::u16string> CheckedDriveNames(const QTreeWidget& list);

// Ticks exactly the items whose display name the selection names (without
// regard to case); returns the selection's names that match no item.
QStringList CheckDriveNames(QTreeWidget* list, const CVolumeSelection& selection);
