// CModelDuplicatesFreeSpace lives beside CModelFreeSpace.
#pragma once

#include "ModelFreeSpace.h"
