// CModelDuplicatesFreeSpace lives beside CModelFreeSpace.
#pragma once

#include "gui/core/ModelFreeSpace.h"
