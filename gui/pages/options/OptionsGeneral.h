// COptionsGeneral: the notebook's "General" pane, the two preferences of
// the program itself: what the main window's close button does and
// whether the splash picture shows at start. Stored by the program's own
// preference functions, not by the agent.
#pragma once

#include <QWidget>

#include "common/translation/Translatable.h"
#include "win/types.h"

class CClickHereWidget;
class CNq2ConfigurationInterface;
class QCheckBox;
class QPushButton;
class QRadioButton;

class COptionsGeneral : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  COptionsGeneral(QWidget* parent, Qt::WindowFlags flags);
  ~COptionsGeneral() override;

  // The client is not used; both always succeed.
  HRESULT Load(CNq2ConfigurationInterface& configuration);
  HRESULT Save(CNq2ConfigurationInterface& configuration);

  QRadioButton* ExitButton() const { return m_exitButton; }
  QRadioButton* MinimizeButton() const { return m_minimizeButton; }
  QCheckBox* SplashBox() const { return m_splashBox; }

 public slots:
  void RestoreDefaults();

 private:
  QRadioButton* m_exitButton;
  QRadioButton* m_minimizeButton;
  QCheckBox* m_splashBox;
  QPushButton* m_restoreButton;
  CClickHereWidget* m_learnMore;
};
