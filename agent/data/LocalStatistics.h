// Reading the local statistics database (kv_local.db) for the agent's
// trees and totals: one connection and one reader per query, both freed on
// every path; every failure, a tree's included, comes back as an HRESULT.
#pragma once

#include <functional>
#include <string>

#include "kvdb/DbInterfaces.h"
#include "win/core.h"

// Runs `sql` and hands each row to `row` until it answers false; the first failure of the
// database (a CDbError, also one numbered 0, or a column past the last)
// or of the caller's tree (CAbstractDataError) ends the reading with its HRESULT.
HRESULT ForEachLocalRow(const std::u16string& sql, const std::function<bool(kvdb::IDbReader&)>& row);
