// LogEngineEvent: the writer of the engine's event-log messages. Each entry
// goes through a new log object of the utilities library (NQ2Log, created
// in process), which writes it to the destinations of the machine's log
// settings under the event source "Nq2Engine".
#pragma once

#include <string>

#include "win/types.h"

// Event types of the engine's entries.
inline constexpr int kEngineEventSuccess = 1;
inline constexpr int kEngineEventError = 2;
inline constexpr int kEngineEventInformation = 8;

// The HRESULT of the first failing step (creating the log object, loading
// its settings, writing the entry), else S_OK. Callers go on whatever it
// says: a failing log never stops an operation. COM must be initialised on
// the calling thread.
HRESULT LogEngineEvent(int event_type, int event_id, const std::u16string& message);
HRESULT LogEngineEventW(int event_type, int event_id, const WCHAR* message);
// The same writer under another program's event source (the agent's
// entries name "Nq2Agent").
HRESULT LogProgramEvent(const WCHAR* source, int event_type, int event_id, const std::u16string& message);
