// COptionsLogging: the notebook's "Logging" pane: where the suite's log
// entries go (bits 1 and 2 of the agent's log destination; every other bit
// is kept as found), the log viewer, and emptying the logs.
#pragma once

#include <QWidget>

#include "common/translation/Translatable.h"
#include "win/types.h"

class CClickHereWidget;
class CNq2ConfigurationInterface;
class QCheckBox;
class QPushButton;

class COptionsLogging : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  static constexpr long kDatabaseLog = 1;
  static constexpr long kEventLog = 2;

  COptionsLogging(QWidget* parent, Qt::WindowFlags flags);
  ~COptionsLogging() override;

  HRESULT Load(CNq2ConfigurationInterface& configuration);
  HRESULT Save(CNq2ConfigurationInterface& configuration);

  QCheckBox* DatabaseBox() const { return m_databaseBox; }
  QCheckBox* EventLogBox() const { return m_eventLogBox; }
  QPushButton* ClearButton() const { return m_clearButton; }

 public slots:
  void RestoreDefaults();
  void ViewLog();
  // After the user's yes: the database log, then, only when the agent
  // emptied it, the registry cleaner's report. A refusal is shown.
  void ClearLog();

 private:
  QCheckBox* m_databaseBox;
  QCheckBox* m_eventLogBox;
  QPushButton* m_viewButton;
  QPushButton* m_clearButton;
  QPushButton* m_restoreButton;
  CClickHereWidget* m_learnMore;
};
