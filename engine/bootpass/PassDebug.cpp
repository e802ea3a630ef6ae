// The move log's sink (see PassDebug.h).
#include "engine/bootpass/PassDebug.h"

namespace {

// Passes each debug line to one process-wide sink with its user pointer, or drops it while none is
// set.
OfflineDebugSink g_debugSink = nullptr;
void* g_debugUser = nullptr;

}  // namespace

void SetOfflineDebugSink(OfflineDebugSink sink, void* user) {
  g_debugSink = sink;
  g_debugUser = user;
}

void OfflineDebugLine(const std::u16string& line) {
  if (g_debugSink != nullptr) g_debugSink(g_debugUser, line);
}
