// The current automatic-maintenance schedule as the options and schedule
// pages edit it. Empty until the controller loads one from the agent; the
// schedule pages add the fields they edit.
#pragma once

#include <QString>

class CScheduleInfo {
 public:
  bool IsEmpty() const { return name.isEmpty(); }

  QString name;
};
