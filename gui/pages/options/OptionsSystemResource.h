// COptionsSystemResource: the notebook's "System Resource Usage" pane: the
// priority class the optimisation runs at and whether the engine holds back
// while the drive is busy, the agent's PriorityClass and IoThrottling.
#pragma once

#include <QWidget>
#include <optional>

#include "common/translation/Translatable.h"
#include "win/types.h"

class CClickHereWidget;
class CNq2ConfigurationInterface;
class QCheckBox;
class QPushButton;
class QRadioButton;

class COptionsSystemResource : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // The process priority classes the three buttons stand for.
  static constexpr long kIdlePriority = 0x4000;  // below normal
  static constexpr long kNormalPriority = 0x20;
  static constexpr long kTurboPriority = 0x8000;  // above normal

  COptionsSystemResource(QWidget* parent, Qt::WindowFlags flags);
  ~COptionsSystemResource() override;

  HRESULT Load(CNq2ConfigurationInterface& configuration);
  HRESULT Save(CNq2ConfigurationInterface& configuration);

  QRadioButton* NormalButton() const { return m_normalButton; }
  QRadioButton* TurboButton() const { return m_turboButton; }
  QCheckBox* ThrottleBox() const { return m_throttleBox; }

 public slots:
  void RestoreDefaults();

 private:
  long ChosenPriority() const;

  QRadioButton* m_idleButton;
  QRadioButton* m_normalButton;
  QRadioButton* m_turboButton;
  QCheckBox* m_throttleBox;
  QPushButton* m_restoreButton;
  CClickHereWidget* m_learnMore;
  // A stored class none of the buttons stands for, shown as "Normal": it is
  // written back as it was unless the user picks a button.
  std::optional<long> m_unshownPriority;
};
