// CHelmswayPage: the cleanup wizard's step that sums up which areas the
// Helmsway schedule will run and sets its timing with the trigger editor.
// The wizard reads the timing back when it finishes; the page saves nothing.
#pragma once

#include <QStringList>
#include <QWidget>

#include "gui/foundation/Translation.h"
#include "gui/schedule/ScheduleTrigger.h"

class CGradientWizardBanner;
class CNq2ScheduleTriggerWidget;
class CScheduleInfo;

class CHelmswayPage : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // The editor starts from `schedule`, the program's maintenance schedule.
  explicit CHelmswayPage(const CScheduleInfo& schedule, QWidget* parent = nullptr);
  ~CHelmswayPage() override;

  // The translated names of the areas to schedule, in display order; none
  // switches the editor to its notice that the schedule will be disabled.
  void SummaryText(const QStringList& areas);
  CScheduleTrigger GetTrigger() const;

  CGradientWizardBanner* Banner() const { return m_banner; }
  CNq2ScheduleTriggerWidget* TriggerWidget() const { return m_trigger; }

 private:
  CNq2ScheduleTriggerWidget* m_trigger = nullptr;
  CGradientWizardBanner* m_banner = nullptr;
};
