// The product's registry key under HKEY_LOCAL_MACHINE, where the engine,
// the agent and the tools keep their settings.
#pragma once

inline constexpr char16_t kProductKey[] = u"Software\\Ostrel\\Calvorix\\2.0";
// The update settings under HKEY_LOCAL_MACHINE that the agent keeps through
// the update server's settings object.
inline constexpr char16_t kUpdateSettingsKey[] = u"Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings";
