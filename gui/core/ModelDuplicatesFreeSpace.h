// CModelDuplicatesFreeSpace: the model of the duplicate finder section; its contents
// come with the area's controller operations.
#pragma once

#include "ModelCommon.h"

class CModelDuplicatesFreeSpace : public CModelCommon {};
