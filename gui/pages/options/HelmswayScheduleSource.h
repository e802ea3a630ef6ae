// Where the options pages read the application's maintenance schedule: the
// model set's schedule holder. The application object names its model set
// once it has made it; before that, and in a program without one, there
// is no schedule to read.
#pragma once

class CModelSet;
class CScheduleInfo;

void SetHelmswayScheduleModels(CModelSet* models);
// The application's schedule value, or null.
const CScheduleInfo* ApplicationHelmswaySchedule();
