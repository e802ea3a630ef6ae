// The pass's debug lines (the move log) go to a sink when one is set, as a
// debugger would receive them; without one they go nowhere.
#pragma once

#include <string>

using OfflineDebugSink = void (*)(void* user, const std::u16string& line);
void SetOfflineDebugSink(OfflineDebugSink sink, void* user);
void OfflineDebugLine(const std::u16string& line);
