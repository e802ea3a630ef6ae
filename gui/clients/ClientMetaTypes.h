// The value types the clients' signals carry across threads, declared to
// Qt's meta-type system once for every client: a signal emitted on a
// listener's reader thread reaches the GUI thread's receivers queued, and
// each argument is copied into the queued event.
#pragma once

#include <QMetaType>

#include <string>

Q_DECLARE_METATYPE(std::u16string)

// Registers them at run time (the program's start; each client also does
// before its first emission).
inline void RegisterClientMetaTypes() { qRegisterMetaType<std::u16string>(); }
