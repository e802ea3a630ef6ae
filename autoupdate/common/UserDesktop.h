// Whether the running program's windows reach a user: the process is on
// the interactive window station, which only a machine with a display
// gives. Elsewhere (a run started for a service) a question would wait for
// an answer that never comes.
#pragma once

bool WindowsSeenByAUser();
