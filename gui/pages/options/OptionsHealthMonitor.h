// COptionsHealthMonitor: the notebook's "Performance Monitoring" pane: the
// agent's periodic analysis, the schedule "nq-analyze" (kind 401) with its
// one item: on or off, the next run, the period, the last run, and a run at
// once.
#pragma once

#include <QWidget>
#include <optional>

#include "common/translation/Translatable.h"
#include "gui/pages/options/OptionsNotebookParts.h"
#include "win/types.h"

class CAccLabel;
class CNq2ConfigurationInterface;
class CPeriodEdit;
class QCheckBox;
class QDateEdit;
class QPushButton;
class QTimeEdit;

class COptionsHealthMonitor : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  static constexpr int kDefaultPeriodDays = 5;

  COptionsHealthMonitor(const COptionsNotebookParts& parts, QWidget* parent, Qt::WindowFlags flags);
  ~COptionsHealthMonitor() override;

  // S_FALSE with the defaults when the agent has no such schedule, E_FAIL
  // when it cannot be read; the client is not used.
  HRESULT Load(CNq2ConfigurationInterface& configuration);
  // The schedule as the pane shows it, enabled or not: S_OK, or E_FAIL when
  // the agent did not take it.
  HRESULT Save(CNq2ConfigurationInterface& configuration);

  QCheckBox* MonitorBox() const { return m_monitorBox; }
  QPushButton* CheckNowButton() const { return m_checkNowButton; }
  QDateEdit* NextDate() const { return m_nextDate; }
  QTimeEdit* NextTime() const { return m_nextTime; }
  CPeriodEdit* Period() const { return m_period; }
  CAccLabel* LastCheckLabel() const { return m_lastCheckLabel; }

 public slots:
  void RestoreDefaults();
  // Runs the analysis at once. A schedule is created first (disabled, run
  // once, a week ahead) only when the agent says there is none.
  void CheckNow();
  void MonitorHealthStateChanged(int state);
  void UpdateButtons();

 private:
  const CModelSet& m_models;
  void CreateControls();

  QCheckBox* m_monitorBox;
  QPushButton* m_checkNowButton;
  QPushButton* m_restoreButton;
  QDateEdit* m_nextDate;
  QTimeEdit* m_nextTime;
  CPeriodEdit* m_period;
  CAccLabel* m_lastCheckLabel;
  // A stored period of 0 days (run once), which the period editor cannot
  // show: written back as 0 while the editor still shows what Load put in.
  std::optional<int> m_shownForRunOnce;
};
