// The product's registry key under HKEY_LOCAL_MACHINE, where the engine,
// the agent and the tools keep their settings.
#pragma once

inline constexpr char16_t kProductKey[] = u"Software\\Ostrel\\Calvorix\\2.0";
