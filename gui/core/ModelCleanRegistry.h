// CModelCleanRegistry: the model of the registry cleaning area; its contents
// come with the area's controller operations.
#pragma once

#include "ModelCommon.h"

class CModelCleanRegistry : public CModelCommon {};
