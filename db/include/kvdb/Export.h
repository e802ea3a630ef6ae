// Marks the classes and functions that Nq2Db exports to the programs and
// libraries of the suite.
#pragma once

#define KVDB_EXPORT __attribute__((visibility("default")))
