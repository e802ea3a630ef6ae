// The schedule task classes: one object per run, built from the schedule's
// kind and definition text by CreateScheduleTask, run once and destroyed.
// Analysis (401) and timed optimisation (501 to 503) runs drive the
// cleaning tools and the engine with priority 1; the screen-saver (504)
// and QuietWatch (505) tasks do nothing here (their work is the resumable
// run); the auto-update task (301) starts the update program.
//
// A run answers 0 when it went to its end, 1 when it stopped early (the
// scheduler stopping, the schedule cancelled) or did nothing, else a
// failure HRESULT.
#pragma once

#include <memory>

#include "agent/service/scheduler/ScheduleList.h"
#include "common/schedule/ScheduleOptions.h"
#include "common/translation/Translatable.h"

class CKvScheduleData : public CTranslatable {
 public:
  CKvScheduleData() : CTranslatable("Nq2Agent") {}
  ~CKvScheduleData() override = default;
  // A new object of the same class with a copy of the task options.
  virtual std::unique_ptr<CKvScheduleData> Clone() const = 0;
  // `wait`: after the last drive has started, wait until every drive is
  // idle.
  virtual HRESULT Run(CScheduleList& list, const CSchedule& schedule, const CScheduleItem& item, bool wait) = 0;
};

class CKvAutoupdateScheduleData : public CKvScheduleData {
 public:
  std::unique_ptr<CKvScheduleData> Clone() const override;
  HRESULT Run(CScheduleList& list, const CSchedule& schedule, const CScheduleItem& item, bool wait) override;
};

// The analysis and the optimisation runs share their steps.
class CNqToolsAndDrivesRun : public CKvScheduleData, public CNqScheduleBase {
 protected:
  HRESULT RunSteps(const CSchedule& schedule, const CScheduleItem& item, bool wait, bool analysis);
};

class CNqAnalyzeScheduleData : public CNqToolsAndDrivesRun {
 public:
  std::unique_ptr<CKvScheduleData> Clone() const override;
  HRESULT Run(CScheduleList& list, const CSchedule& schedule, const CScheduleItem& item, bool wait) override;
};

class CNqOptimizeOnTimeScheduleData : public CNqToolsAndDrivesRun {
 public:
  std::unique_ptr<CKvScheduleData> Clone() const override;
  HRESULT Run(CScheduleList& list, const CSchedule& schedule, const CScheduleItem& item, bool wait) override;
};

class CNqOptimizeScreenSaverScheduleData : public CKvScheduleData, public CNqScreenSaverScheduleBase {
 public:
  std::unique_ptr<CKvScheduleData> Clone() const override;
  HRESULT Run(CScheduleList& list, const CSchedule& schedule, const CScheduleItem& item, bool wait) override;
};

class CNqOptimizeFullAutoData : public CKvScheduleData, public CNqFullAutoScheduleBase {
 public:
  std::unique_ptr<CKvScheduleData> Clone() const override;
  HRESULT Run(CScheduleList& list, const CSchedule& schedule, const CScheduleItem& item, bool wait) override;
};

// The task of a schedule's kind, its options read from the definition
// text: E_POINTER without a schedule or out pointer, E_INVALIDARG for a
// kind without a task, the parser's error for a text that does not parse.
HRESULT CreateScheduleTask(const CSchedule* schedule, std::unique_ptr<CKvScheduleData>* task);
