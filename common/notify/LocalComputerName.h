// GetLocalComputerName: the local computer's NetBIOS name, as the engine
// puts it into its log entries and statistics.
#pragma once

#include <string>

// The name, or an empty text when the system cannot tell it.
void GetLocalComputerName(std::u16string& name);
