// The question every way to delete marked duplicates asks first: a group
// whose every file is marked is refused with its reason, otherwise the user
// says yes or no to the count and size named.
#pragma once

#include "gui/core/DuplicatesArea.h"

class QWidget;

// True when the user agreed to delete `marks`; shows its boxes over `parent`.
bool AskToDeleteDuplicates(QWidget* parent, const DuplicateMarks& marks);
