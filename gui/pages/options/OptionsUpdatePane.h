// COptionsUpdatePane: the notebook's "Update" pane: how often the agent's
// "AutoUpdate" schedule checks for a new version, whether the user is
// asked before an update is installed, when the last check ran, and a
// check at once.
#pragma once

#include <QWidget>
#include <optional>

#include "common/translation/Translatable.h"
#include "gui/pages/options/OptionsNotebookParts.h"
#include "win/types.h"

class CAccLabel;
class CClickHereWidget;
class CNq2ConfigurationInterface;
class QCheckBox;
class QComboBox;
class QPushButton;

// Period box index to days (7, 14, 31, 0 "Manually"); 0 for any other index.
int UpdatePeriodIndexToDays(int index);
// Days to the period box index; a number the box has no item for gives 0.
int UpdatePeriodDaysToIndex(int days);
// A new period box without parent; `manually` adds the item "Manually".
QComboBox* CreateUpdatePeriodComboBox(bool manually);

class COptionsUpdatePane : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  COptionsUpdatePane(const COptionsNotebookParts& parts, QWidget* parent, Qt::WindowFlags flags);
  ~COptionsUpdatePane() override;

  HRESULT Load(CNq2ConfigurationInterface& configuration);
  HRESULT Save(CNq2ConfigurationInterface& configuration);
  void ShowLastAutoUpdateCheck();

  QComboBox* PeriodBox() const { return m_periodBox; }
  QCheckBox* PromptBox() const { return m_promptBox; }
  CAccLabel* LastCheckLabel() const { return m_lastCheckLabel; }
  QPushButton* CheckNowButton() const { return m_checkNowButton; }

 public slots:
  void RestoreDefaults();
  void CheckNow();

 private:
  IController& m_app;
  QComboBox* m_periodBox;
  QPushButton* m_checkNowButton;
  CAccLabel* m_lastCheckLabel;
  QCheckBox* m_promptBox;
  QPushButton* m_restoreButton;
  CClickHereWidget* m_learnMore;
  // A stored period the box has no item for, shown as "Every week": written
  // back as it was unless the user picks a period.
  std::optional<int> m_unshownDays;
};
