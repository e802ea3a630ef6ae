// Every box the update program shows goes through ShowProgramBox: a Qt
// message box with one OK button. A test may take the boxes over
// (SetProgramBoxHook) to see them instead of waiting for a click. Where
// nobody can see the program (no display), no box is shown: it would wait
// for a click that never comes.
#pragma once

#include <QString>
#include <functional>

class QWidget;

enum class EBoxKind { kInformation, kWarning };

void ShowProgramBox(EBoxKind kind, QWidget* parent, const QString& caption, const QString& text);

using ProgramBoxHook = std::function<void(EBoxKind kind, const QString& caption, const QString& text)>;
// Null: boxes are shown again.
void SetProgramBoxHook(ProgramBoxHook hook);
// Whether anyone sees the program's windows; true until set.
void SetProgramSeen(bool seen);
bool ProgramSeen();
