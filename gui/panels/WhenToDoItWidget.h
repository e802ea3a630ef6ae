// The "When to do it" line of a feature's settings page: when the Helmsway
// schedule next runs this feature ("No Schedule Set" when it does not), with
// "Modify" jumping to the Helmsway pane. The page hands it every new value of
// the schedule; the widget keeps no copy.
#pragma once

#include <QWidget>
#include <functional>

#include "gui/foundation/Translation.h"
#include "gui/panels/WhenToDoItWizardWidget.h"  // the feature codes

class CNextRunComboBox;
class CScheduleInfo;

class CWhenToDoItWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // `showHelmsway` opens the Helmsway pane ("Modify").
  CWhenToDoItWidget(std::function<void()> showHelmsway, int feature, QWidget* parent = nullptr,
                    Qt::WindowFlags flags = {});
  ~CWhenToDoItWidget() override;

  void SetSchedule(const CScheduleInfo& schedule);
  // True when the schedule exists, is switched on and runs this feature.
  bool IsTaskScheduled(const CScheduleInfo& schedule) const;

  CNextRunComboBox* NextRunBox() const { return m_nextRun; }

 public slots:
  void OnNextRunItemChanged();

 private:
  std::function<void()> m_showHelmsway;
  const int m_feature;
  CNextRunComboBox* m_nextRun = nullptr;
};
