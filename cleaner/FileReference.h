// Whether a registry value that names a program, library, icon or other file
// names one that is gone. The value is read as a command line or an icon
// location is written: environment variables expanded, surrounding spaces
// dropped, quotes removed, and arguments, switches and icon indexes cut off
// (at spaces, commas and backslashes, each prefix tried from left to right);
// a name without an extension is also tried with ".exe" and ".dll". A path
// with a drive letter is checked on the file system, a name or relative
// path without one against the FileNameSet. Network paths, values that
// begin with "%1" and paths on drives that are not present are not judged.
// The test only reads.
#pragma once

#include <memory>
#include <string>

#include "cleaner/FileNameSet.h"
#include "win/types.h"

// While alive, the tests below on this thread keep what they learn for the
// rest of the pass: the system's version (read from the registry each time
// it is asked), and the answer for each shorter path cut from a value (a
// folder such as "C:\Program Files" is cut from thousands of values). An
// analysis pass holds one; within it the machine is taken as it was when a
// thing was first asked.
class CFileReferencePass {
 public:
  CFileReferencePass();
  ~CFileReferencePass();
  CFileReferencePass(const CFileReferencePass&) = delete;
  CFileReferencePass& operator=(const CFileReferencePass&) = delete;

  struct CMemo;

 private:
  std::unique_ptr<CMemo> m_memo;
  CMemo* m_previous;
};

// 0 for valid or not judged, 3 for invalid.
DWORD IsInvalidFileReference(const std::u16string& text, const FileNameSet& names);
// 0 for valid or not judged, 2 for invalid: the path itself, then (when it
// has no "." anywhere) the path with ".exe" or ".dll".
DWORD CheckPathWithExtensions(const std::u16string& path);
// 0 for an existing file (or a path not judged), 2 for a folder or a
// missing file.
DWORD CheckFilePath(const std::u16string& path);
// True when the path begins with a drive letter whose drive the system does
// not know.
bool IsUnknownDrive(const std::u16string& path);
// True exactly on a 5.2 workstation (64-bit XP).
bool IsWindowsXp64();
// The text with environment variables expanded; unchanged when that fails.
std::u16string ExpandEnvironment(const std::u16string& text);
bool FindFileName(const FileNameSet& names, const std::u16string& name);
