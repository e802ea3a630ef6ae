// The drive manager's helpers that stand apart from its own logic: the
// volume list with its file-system and drive-type rules, text lists in and
// out of VARIANTs, its COM error information, the free-drive-letter search
// and the runner of outside programs.
#pragma once

#include <string>
#include <vector>

#include "common/com/StringListVariant.h"
#include "win/com.h"
#include "win/oleauto.h"

// Walks the volumes (floppy A: and B: skipped) and fills two VARIANT
// string arrays of volume GUID paths without their final backslash: those
// the engine may optimise and the others. Both stay empty when the walk
// cannot begin.
void EnumerateVolumes(bool allow_external, bool allow_flash, VARIANT* supported, VARIANT* not_supported);
// A supported file system on a fixed drive (on a USB or 1394 bus only when
// external drives are allowed) or a removable drive on such a bus when
// flash drives are allowed.
bool IsVolumeAllowed(const std::u16string& volume_path, bool allow_external, bool allow_flash);
// FAT, FAT32, NTFS, exFAT, and the support driver's boot-time file system.
bool IsSupportedFileSystem(const std::u16string& root_path);

std::u16string JoinStrings(const std::vector<std::u16string>& list, const std::u16string& separator);

// The thread's COM error information with the DriveManager class's ProgID
// as source.
void ReportDriveManagerError(REFIID interface_id, const std::u16string& text);

// The first free drive letter from index `first` (0 = A) up to Z, with
// its colon; empty when all are in use.
std::u16string FindFreeDriveLetter(int first);

// Longest command line the runner takes, in characters.
inline constexpr std::size_t kMaxHiddenCommandLine = 1023;
// Runs a command line hidden and waits for it: S_OK for exit code 0, the
// code as an HRESULT otherwise; E_FAIL when it cannot start. A line longer
// than the limit is refused with E_INVALIDARG before anything starts. A
// program still running at the time-out is ended and the result is
// HRESULT_FROM_WIN32(ERROR_TIMEOUT). Callers pass paths quoted
// (win::process::QuoteArgument), so a blank in a path splits nothing.
HRESULT RunHiddenProcessAndWait(const std::u16string& command_line, DWORD timeout_ms);
// Longest command line Windows passes to a program, in characters.
inline constexpr std::size_t kMaxProgramCommandLine = 32767;
// The same for a program and its arguments, each quoted on its own so that
// no text of an argument can end it or add another; no handle of the
// caller is inherited.
HRESULT RunHiddenProgramAndWait(const std::u16string& program, const std::vector<std::u16string>& arguments,
                                DWORD timeout_ms);
