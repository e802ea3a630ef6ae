// Everything the database access library exports.
#pragma once

#include "kvdb/DateTime.h"
#include "kvdb/DbError.h"
#include "kvdb/DbInterfaces.h"
#include "kvdb/DbOwners.h"
#include "kvdb/LocalSchema.h"
#include "kvdb/SqlBuilder.h"
