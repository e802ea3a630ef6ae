// What the engine and the main program both ask about a drive letter.
#pragma once

// Whether the letter names a floppy drive: the device that QueryDosDeviceW
// names for "<letter>:" holds "\floppy" (compared in lower case). A failed
// query counts as no floppy.
bool IsFloppyDrive(char16_t letter);
