// CModelEraseTraces: the model of the traces and shredder area; its contents
// come with the area's controller operations.
#pragma once

#include "ModelCommon.h"

class CModelEraseTraces : public CModelCommon {};
