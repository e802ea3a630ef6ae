// LogAgentEvent: the agent's entries in the machine's log (event source
// "Nq2Agent"), handed to one writer thread of the agent process. No console
// request, schedule change or window message waits on a log destination:
// a log database that takes connections but never answers costs the writer
// its time-outs, never an answer (the log object reports such a database
// once, in the event log).
#pragma once

#include <string>

// Queues one entry; it is written in the order given. At most
// kMaxQueuedAgentEvents wait at once: past that, new entries are dropped
// until the writer catches up.
void LogAgentEvent(int event_type, int event_id, const std::u16string& text);
inline constexpr std::size_t kMaxQueuedAgentEvents = 10000;

// Writes every queued entry and waits until they are written; the service
// calls it at the end of its run, after its last entry.
void FlushAgentEventLog();
