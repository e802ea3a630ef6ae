// The settings part of the temporary-file and recycle-bin page: the drive
// table (the user picks the drives by selecting rows), the two option
// boxes "Recycle Bin" and "Temporary Files", and the Learn More link.
// CTempRecycleWidget adds the results below it.
#pragma once

#include <QCheckBox>
#include <QItemSelection>
#include <QWidget>

#include "gui/foundation/ResizingTableView.h"
#include "gui/foundation/Translation.h"
#include "gui/pages/space/RecycleTableModel.h"

class CTempRecycleMainWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // Change flags as the page receives them.
  static constexpr unsigned kRecycleBinChanged = 0x100000;
  static constexpr unsigned kTempFilesChanged = 0x200000;
  static constexpr unsigned kDrivesChanged = 4;
  static constexpr unsigned kEverythingChanged = 0xFFFFFFFF;

  explicit CTempRecycleMainWidget(const CRecycleWidgetParts& parts, QWidget* parent = nullptr,
                                  Qt::WindowFlags flags = {});
  ~CTempRecycleMainWidget() override;

  // Applies a change notification to the option boxes and the drive table.
  void OnModelChanged(unsigned flags);
  void ConnectOptionUpdates(bool on);
  // The boxes' mask: 1 recycle bin, 2 temporary files.
  uint32_t GetOptions() const;

  CResizingTableView* DriveTable() const { return m_table; }
  CRecycleTableSortFilterModel* SortModel() const { return m_proxy; }
  QCheckBox* RecycleBinBox() const { return m_recycleBin; }
  QCheckBox* TempFilesBox() const { return m_tempFiles; }

 signals:
  void UpdateSelectionPostFilter(const QItemSelection& selected, const QItemSelection& deselected);

 public slots:
  void UpdateSelectionPreFilter(const QItemSelection& selected, const QItemSelection& deselected);
  void EnableInput(bool enable);
  void EnableInput() { EnableInput(true); }
  void UpdateOptions();
  void DoubleCheckCheckboxChange();
  void OnOptionsUpdated();
  void LoadSettings();
  void SaveSettings();

 protected:
  CRecycleWidgetParts m_parts;

  // Builds the table, the boxes and the link; the page calls it once.
  QLayout* CreateSettingsLayout();
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SendOptions();
  // Sets the boxes from the free-space model's mask as the flags say,
  // without a box's change reaching the controller.
  void ApplyOptions(unsigned flags);

  CResizingTableView* m_table = nullptr;
  CRecycleTableModel* m_model = nullptr;
  CRecycleTableSortFilterModel* m_proxy = nullptr;
  QCheckBox* m_recycleBin = nullptr;
  QCheckBox* m_tempFiles = nullptr;
  bool m_optionUpdatesConnected = false;
};
