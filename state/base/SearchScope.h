// The drives and system folders the disk-space tools search or avoid: the
// local drives' roots and, per root, the recycle-bin, Windows and Program
// Files folders.
#pragma once

#include <string>
#include <vector>

// "C:\" … "Z:\" (never A or B) of the drives present that are removable or
// fixed and whose device is no floppy; a drive whose device name cannot be
// read is listed.
std::vector<std::u16string> EnumerateLocalDrives();

// root + "RECYCLER", "$Recycle.Bin" and "RECYCLED", always all three.
std::vector<std::u16string> GetRecycleFolders(const std::u16string& root);
// root + "WINDOWS", "WINNT", "WIN000", each when its "system32" exists.
std::vector<std::u16string> GetWindowsFolders(const std::u16string& root);
// root + the Program Files folder's name, when that folder exists.
std::vector<std::u16string> GetProgramFilesFolder(const std::u16string& root);

std::vector<std::u16string> GetRecycleFoldersOfDrives(const std::vector<std::u16string>& roots);
std::vector<std::u16string> GetWindowsFoldersOfDrives(const std::vector<std::u16string>& roots);
std::vector<std::u16string> GetProgramFilesFoldersOfDrives(const std::vector<std::u16string>& roots);

// A drive's DOS device names a floppy drive ("\floppy" in its lower-cased
// text); false when the device cannot be asked.
bool IsFloppyDevice(char16_t letter);
