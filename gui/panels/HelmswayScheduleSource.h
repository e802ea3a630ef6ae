// Where the options pages read the application's maintenance schedule: the
// model set's schedule holder of the application object. A program or test
// without the application object names the model set to read instead.
#pragma once

class CModelSet;
class CScheduleInfo;

// Null goes back to the application object's model set.
void SetHelmswayScheduleModels(CModelSet* models);
// The schedule value, or null when there is neither.
const CScheduleInfo* ApplicationHelmswaySchedule();
