// libhivex loaded on first use (HivexLibrary.h), by the run-time name of the
// library the build found.
#include "platform/registry/HivexLibrary.h"

#include "platform/core/HostCalls.h"

namespace win::registry {

namespace {

using host::FindHostCall;

// Every call of the table, or false.
bool Load(HivexLibrary* hivex) {
  void* library = host::OpenHostLibrary(CALVORIX_HIVEX_LIBRARY);
  if (!library) return false;
  return FindHostCall(library, "hivex_open", &hivex->open) && FindHostCall(library, "hivex_close", &hivex->close) &&
         FindHostCall(library, "hivex_root", &hivex->root) &&
         FindHostCall(library, "hivex_node_children", &hivex->node_children) &&
         FindHostCall(library, "hivex_node_name", &hivex->node_name) &&
         FindHostCall(library, "hivex_node_values", &hivex->node_values) &&
         FindHostCall(library, "hivex_value_key", &hivex->value_key) &&
         FindHostCall(library, "hivex_value_value", &hivex->value_value) &&
         FindHostCall(library, "hivex_node_add_child", &hivex->node_add_child) &&
         FindHostCall(library, "hivex_node_set_values", &hivex->node_set_values) &&
         FindHostCall(library, "hivex_commit", &hivex->commit);
}

}  // namespace

const HivexLibrary* LoadHivex() { return host::LoadHostTableOnce<HivexLibrary, Load>(); }

}  // namespace win::registry
