// libhivex's calls that hive files make (HiveFiles.cpp), reached through the
// library loaded with the first hive file rather than with the platform:
// only the loading and unloading of a profile's hive read or write one, and
// every other program would load and relocate it at its start for nothing.
#pragma once

#include <hivex.h>

namespace win::registry {

struct HivexLibrary {
  decltype(&hivex_open) open;
  decltype(&hivex_close) close;
  decltype(&hivex_root) root;
  decltype(&hivex_node_children) node_children;
  decltype(&hivex_node_name) node_name;
  decltype(&hivex_node_values) node_values;
  decltype(&hivex_value_key) value_key;
  decltype(&hivex_value_value) value_value;
  decltype(&hivex_node_add_child) node_add_child;
  decltype(&hivex_node_set_values) node_set_values;
  decltype(&hivex_commit) commit;
};

// The library, loaded by the first call; null when it cannot be loaded or
// lacks a call, then and ever after.
const HivexLibrary* LoadHivex();

}  // namespace win::registry
