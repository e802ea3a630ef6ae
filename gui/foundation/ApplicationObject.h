// What the kit needs of the program's application object, which lives in a
// layer above it: its SkinChanged() signal and its exiting flag
// (Q_INVOKABLE bool IsExiting()). They are reached by name through Qt's
// meta-object system, so a kit widget works unchanged under a plain
// QApplication, where there is no such signal or flag.
#pragma once

class QObject;

// Connects the application object's SkinChanged() to `slot` (a SLOT(...)
// text) of `receiver`; false when the application has no such signal.
bool ConnectToSkinChanged(QObject* receiver, const char* slot);
// Whether the application is on its way out; false when it cannot tell.
bool IsApplicationExiting();
