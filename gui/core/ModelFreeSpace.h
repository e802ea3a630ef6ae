// CModelFreeSpace: the model of the free-space area; its contents
// come with the area's controller operations.
#pragma once

#include "ModelCommon.h"

class CModelFreeSpace : public CModelCommon {};
