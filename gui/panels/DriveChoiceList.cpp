/*
 * Fills a checkable drive list and carries drive names between its ticks and a schedule's
 * selection. The display name stored as each item's user data links the three functions, so the
 * visible text can be translated or carry a label without affecting the matching.
 */
#include "DriveChoiceList.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <map>

#include "App.h"
#include "ModelDefrager.h"
#include "Nq2EngineInterface.h"
#include "Translation.h"

void FillDriveChoiceList(QTreeWidget* list, const CTranslatable& texts) {
  std::map<std::u16string, std::u16string> labels;  // display name -> volume label
  // Without an application object the list stays empty, but its header and sorting are still set
  // up below.
  if (CApp* app = GetApp()) {
    for (const auto& [volume, drive] : GetDefragerModel()->drives) {
      std::u16string label;
      if (FAILED(app->Engine().GetVolumeLabel(volume, &label))) label.clear();
      labels[drive.name] = label;
    }
  }
  const QString format = QString::fromStdU16String(TranslateString(texts, "(%1) %2"));
  for (const auto& [name, label] : labels) {
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, format.arg(QString::fromStdU16String(name), QString::fromStdU16String(label)));
    item->setData(0, Qt::UserRole, QString::fromStdU16String(name));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(0, Qt::Unchecked);
  }
  list->header()->hide();
  list->setSortingEnabled(true);
  // Sorting compares the shown text, which starts with the name in the untranslated format.
  list->sortByColumn(0, Qt::AscendingOrder);
}

std::vector<std::u16string> CheckedDriveNames(const QTreeWidget& list) {
  std::vector<std::u16string> names;
  for (int row = 0; row < list.topLevelItemCount(); ++row) {
    const QTreeWidgetItem* item = list.topLevelItem(row);
    if (item->checkState(0) == Qt::Checked) names.push_back(item->data(0, Qt::UserRole).toString().toStdU16String());
  }
  return names;
}

// Only the selection's names are read, not its mode, so an empty name list unticks every item and
// returns nothing. Items that match no name are unticked too, which removes ticks left from an
// earlier selection.
QStringList CheckDriveNames(QTreeWidget* list, const CVolumeSelection& selection) {
  std::vector<bool> matched(selection.names.size(), false);
  for (int row = 0; row < list->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = list->topLevelItem(row);
    const std::u16string name = item->data(0, Qt::UserRole).toString().toStdU16String();
    bool ticked = false;
    for (std::size_t i = 0; i < selection.names.size(); ++i) {
      if (DriveNamesMatch(selection.names[i], name)) matched[i] = ticked = true;
    }
    item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
  }
  QStringList missing;
  for (std::size_t i = 0; i < selection.names.size(); ++i) {
    // The name goes back in the selection's own spelling, not in the list's.
    if (!matched[i]) missing << QString::fromStdU16String(selection.names[i]);
  }
  return missing;
}
