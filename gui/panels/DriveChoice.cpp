/*
 * Builds the frame in which a schedule task picks its drives, and converts between its widgets and
 * a CVolumeSelection. Build makes the widgets and must run before the rest, which use their
 * pointers unchecked. Each item carries the bare display name as user data, and Selection and
 * Select work from that name, not from the shown text with its label.
 */
#include "gui/panels/DriveChoice.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <map>

#include "gui/core/ModelDefrager.h"
#include "gui/core/OptimizeArea.h"
#include "gui/panels/PanelTexts.h"

namespace {

// Names go through a map first, so two volumes with the same display name give one item, with the
// label read last.
void FillDriveList(QTreeWidget* list, const CTranslatable& texts, const CDriveChoiceParts& parts) {
  std::map<std::u16string, std::u16string> labels;  // display name -> volume label
  for (const auto& [volume, drive] : parts.drives.drives) {
    std::u16string label;
    if (FAILED(parts.optimize.GetVolumeLabel(volume, &label))) label.clear();
    labels[drive.Name] = label;
  }
  const QString format = PanelText(texts, "(%1) %2");
  for (const auto& [name, label] : labels) {
    auto* item = new QTreeWidgetItem(list);
    // One arg call fills both places at once, so a label that itself contains "%1" stays as it is.
    // Name "C:\" and label "Data" give "(C:\) Data" in the untranslated format.
    item->setText(0, format.arg(QString::fromStdU16String(name), QString::fromStdU16String(label)));
    item->setData(0, Qt::UserRole, QString::fromStdU16String(name));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(0, Qt::Unchecked);
  }
  list->header()->hide();
  list->setSortingEnabled(true);
  list->sortByColumn(0, Qt::AscendingOrder);
}

}  // namespace

// The frame is returned without a parent, so the caller must place it. Neither button is ticked
// yet; StartWatching or Select does that.
QGroupBox* CDriveChoice::Build(const CDriveChoiceParts& parts, const CTranslatable& texts,
                               const char* chosenDrivesText) {
  auto* frame = new QGroupBox(PanelText(texts, "Select Drives"));
  auto* column = new QVBoxLayout(frame);
  allDrives = new QRadioButton(PanelText(texts, "All Drives"));
  chosenDrives = new QRadioButton(PanelText(texts, chosenDrivesText));
  list = new QTreeWidget;
  list->setAccessibleName(PanelText(texts, "Drives"));
  column->addWidget(allDrives);
  column->addWidget(chosenDrives);
  column->addWidget(list);
  FillDriveList(list, texts, parts);
  return frame;
}

CVolumeSelection CDriveChoice::Selection() const {
  CVolumeSelection selection;
  if (allDrives->isChecked()) return selection;
  selection.mode = CVolumeSelection::kListedDrives;
  for (int row = 0; row < list->topLevelItemCount(); ++row) {
    const QTreeWidgetItem* item = list->topLevelItem(row);
    if (item->checkState(0) == Qt::Checked)
      selection.names.push_back(item->data(0, Qt::UserRole).toString().toStdU16String());
  }
  return selection;
}

QStringList CDriveChoice::Select(const CVolumeSelection& selection) {
  if (selection.mode == CVolumeSelection::kAllDrives) {
    allDrives->setChecked(true);
    return {};
  }
  chosenDrives->setChecked(true);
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
    if (!matched[i]) missing << QString::fromStdU16String(selection.names[i]);
  }
  return missing;
}

bool CDriveChoice::IsEmpty() const { return chosenDrives->isChecked() && Selection().names.empty(); }
