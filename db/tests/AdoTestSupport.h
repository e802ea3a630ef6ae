// What the ADO back end's test programs share: one machine prefix for the
// whole program with the platform's data objects (Ado.dll) registered in it
// and an ODBC driver manager that reads no data sources of the host.
#pragma once

#include "db/tests/DbTestSupport.h"
#include "kvdb/KvDb.h"
#include "tests/support/include/TestSupport.h"
#include "win/core.h"

namespace adotest {

// The program's prefix, made by the environment before the first test.
const TestPrefix& Prefix();

// An entry of Ado.dll by name (DllRegisterServer, DllUnregisterServer).
HRESULT (*AdoServer(const char* name))();

// Registers the environment that makes the prefix and the registrations
// for the program; `label` names the prefix's folder.
void AddAdoEnvironment(const char* label);

using kvdb_test::ErrorOf;

}  // namespace adotest
