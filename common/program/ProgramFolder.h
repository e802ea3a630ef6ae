// The folder of the running program, as a machine path with its trailing
// backslash ("C:\Program Files\Ostrel\Calvorix\"), where the program's
// companion files lie.
#pragma once

#include <string>

std::u16string ProgramFolder();
