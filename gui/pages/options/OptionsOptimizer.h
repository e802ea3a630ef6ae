// COptionsOptimizer: the notebook's "Optimize Drive" pane: two bits of the
// agent's PowerManagementFlag, two of its SchedulesFlag and the two switches
// for external drives. Only the named bits are touched.
#pragma once

#include <QWidget>

#include "common/translation/Translatable.h"
#include "gui/pages/options/OptionsNotebookParts.h"
#include "win/types.h"

class CNq2ConfigurationInterface;
class QCheckBox;
class QPushButton;

class COptionsOptimizer : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  COptionsOptimizer(const COptionsNotebookParts& parts, QWidget* parent, Qt::WindowFlags flags);
  ~COptionsOptimizer() override;

  // Reads all six values before any box changes; the first failure is
  // returned.
  HRESULT Load(CNq2ConfigurationInterface& configuration);
  // Writes in the order hard drives, flash drives, battery bit 2, bit 1,
  // schedule bit 2, bit 1; when all succeed the drive lists and the
  // shredder's model are refreshed.
  HRESULT Save(CNq2ConfigurationInterface& configuration);

  QCheckBox* StopOnBatteryBox() const { return m_stopOnBattery; }
  QCheckBox* DoNotStartOnBatteryBox() const { return m_doNotStartOnBattery; }
  QCheckBox* RunMissedBox() const { return m_runMissed; }
  QCheckBox* WakeBox() const { return m_wake; }
  QCheckBox* FlashDrivesBox() const { return m_flashDrives; }

 public slots:
  void RestoreDefaults();

 private:
  ITracesController& m_traces;
  std::function<void()> m_refreshDriveLists;
  QCheckBox* m_stopOnBattery;
  QCheckBox* m_doNotStartOnBattery;
  QCheckBox* m_runMissed;
  QCheckBox* m_wake;
  QCheckBox* m_externalHardDrives;
  QCheckBox* m_flashDrives;
  QPushButton* m_restoreButton;
};
