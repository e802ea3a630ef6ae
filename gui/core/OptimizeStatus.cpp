/*
 * Turns the engine's progress into a drive's status line, the tray's tooltip and cluster map
 * blocks; the functions keep no state and work on what the caller passes.
 */
#include "gui/core/OptimizeStatus.h"

#include <QStringList>
#include <algorithm>
#include <map>

QString OptimizeStatusText(const QString& pattern, const QString& status, const QString& name, double percent) {
  if (!(percent > 0 && percent < 100)) return status;
  // Six fixed decimals guarantee a point, so trimming zeros stops there: 40 becomes "40.000000",
  // "40.", then "40".
  QString number = QString::number(percent, 'f', 6);
  while (number.endsWith(u'0')) number.chop(1);
  if (number.endsWith(u'.')) number.chop(1);
  // The three-argument arg() fills all places in one pass, so a "%1" inside a drive's name stays
  // as text.
  return pattern.arg(status, name, number);
}

QString OptimizeTrayTooltip(const CModelDefrager& model, const std::function<QString(int activity)>& status_text) {
  std::map<QString, QString> lines;
  for (const auto& [guid, drive] : model.drives)
    lines[QString::fromStdU16String(drive.Name)] = status_text(drive.activity);
  QStringList text;
  for (const auto& [name, status] : lines) text << name + u' ' + status;
  return text.join(u'\n');
}

bool StoreMapBlocks(std::vector<std::uint32_t>& blocks, std::uint32_t kind, std::uint32_t first, std::uint32_t count) {
  if (first >= blocks.size()) return false;
  // Cutting the count before adding keeps the end within the map: 10 blocks, first 8, count 5
  // gives end 10.
  const std::size_t end = first + std::min<std::size_t>(count, blocks.size() - first);
  std::fill(blocks.begin() + first, blocks.begin() + end, kind);
  return end > first;
}
