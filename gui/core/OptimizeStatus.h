// What the optimisation area shows of the engine's progress: a drive's
// status text, the tray's tooltip over every drive, and the cluster map's
// blocks as the engine updates them.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "gui/core/ModelDefrager.h"

// "<status> <name> <percent>%" through the translated pattern "%1 %2 %3%"
// while 0 < percent < 100, the percent without trailing zeros (45, 12.5);
// otherwise the status text alone.
QString OptimizeStatusText(const QString& pattern, const QString& status, const QString& name, double percent);
// One line "<name> <status of its activity>" per display name (a later
// drive of the same name replaces an earlier one), ordered by name, joined
// by "\n".
QString OptimizeTrayTooltip(const CModelDefrager& model, const std::function<QString(int activity)>& status_text);
// Sets blocks first .. first + count - 1 to `kind`, those that lie within
// the map: the map has the size the engine gave when the drive was loaded,
// and blocks beyond it are not the model's. False when none lay within.
bool StoreMapBlocks(std::vector<std::uint32_t>& blocks, std::uint32_t kind, std::uint32_t first, std::uint32_t count);
