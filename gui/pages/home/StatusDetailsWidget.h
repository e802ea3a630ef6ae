// The "Performance Status" panel of the home page: one row per maintenance
// area (registry, free space, traces, optimisation) with its status icon,
// word and Scan or Rescan button, and an info box that explains the
// selected row. Which row is selected lives in the home model it is
// handed, so it survives a rebuild of the rows.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <vector>

#include "gui/foundation/Translation.h"
#include "gui/pages/home/HealthFrame.h"

class CAccLabel;
class CHealthStatusInfoBox;
class CHealthStatusTab;
class CModelHome;

// The 16-pixel skin picture of a health status.
QPixmap StatusIcon16(int status);

class CStatusDetailsWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CStatusDetailsWidget(CModelHome& home, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  // Refreshes the rows from the home model and shows the selected row again.
  void UpdateStatus();
  void SetRecycleRescanDisabled(bool disabled);
  void SetOptimizationRescanDisabled(bool disabled);
  void SetCleanRegRescanDisabled(bool disabled);
  void SetProtectionRescanDisabled(bool disabled);

  // The row of an index 0 to 3 (registry, free space, traces,
  // optimisation).
  CHealthStatusTab* Row(int index) const { return m_rows.at(index); }
  CHealthStatusInfoBox* InfoBox() const { return m_infoBox; }

 signals:
  void RecycleRescanButtonDisable(bool disabled);
  void OptimizationRescanButtonDisable(bool disabled);
  void CleanRegRescanButtonDisable(bool disabled);
  void ProtectionRescanButtonDisable(bool disabled);
  void RecycleRescanButtonClick();
  void OptimizationRescanButtonClick();
  void CleanRegRescanButtonClick();
  void ProtectionRescanButtonClick();

 public slots:
  void SkinChanged();
  void OnOptimization();
  void OnCleanness();
  void OnRecycle();
  void OnProtection();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void AddRow(const QString& title, void (CStatusDetailsWidget::*click)(), void (CStatusDetailsWidget::*disable)(bool));
  void SelectRow(int index);
  // Selects the row of an area code and explains it in the info box.
  void ShowArea(int pane, const char* explanation);

  CModelHome& m_home;
  CAccLabel* m_heading;
  CAccLabel* m_statusIcon;
  CHealthStatusInfoBox* m_infoBox;
  std::vector<CHealthStatusTab*> m_rows;
  CHealthFrame m_frame;
};
