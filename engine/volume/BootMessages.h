// The boot-time pass's texts: a process-wide table of 68 messages with
// built-in defaults that the message file "RuDize.msg" may replace, and the
// lines of the move log.
#pragma once

#include <cstddef>
#include <string>

#include "win/core.h"

inline constexpr int kBootMessageCount = 68;
inline constexpr std::size_t kBootMessageUnits = 1024;
// The message file is read up to this many bytes.
inline constexpr std::size_t kBootMessageFileLimit = 0x22000;

// Progress texts, formatted with the file's name field.
inline constexpr int kBootMessageMovingIn = 19;
inline constexpr int kBootMessageMovingOut = 20;
inline constexpr int kBootMessageSkipping = 21;

// Prints a slot's text, formatted with the arguments, to standard output
// (where the boot-time host and the engine's log read it).
void PrintBootMessage(int index, ...);

// The current text of a slot (0 to 67); null for another index.
const WCHAR* GetBootMessage(int index);
// The built-in text of a slot; null for another index.
const WCHAR* GetDefaultBootMessage(int index);
// Puts every slot back to its default.
void ResetBootMessages();
// Replaces a slot's text when it fits and holds the same conversions as the
// default (a format never reads arguments the caller did not pass); false
// when the default stays.
bool SetBootMessage(int index, std::u16string_view text);

// Parses the message file's data (UTF-16LE after a byte-order mark) into the
// table, slot by slot; returns the number of messages parsed. Lines whose
// conversions differ from their default's leave the default in place.
int ParseBootMessages(const BYTE* data, std::size_t bytes);

// "<system directory>\RuDize.msg" into `buffer` (`size` in bytes).
void GetBootMessageFilePath(WCHAR* buffer, std::size_t size);
// For a boot-time host: reads the message file into the table. 1 when all
// 68 messages were read, else 0 (slots read before the stop keep their texts).
DWORD LoadBootMessages(HANDLE heap);

// Replaces the progress texts by their translations, where a translation
// exists, fits and keeps the default's conversions.
void TranslateBootProgressMessages();

// The move log's lines (at most 1023 units each).
enum class BootLogPass { Mft, Metadata, Directories };
std::u16string BootLogPassLine(BootLogPass pass);
// The name field: the file record number on NTFS, the path relative to the
// volume on FAT.
struct BootLogName {
  bool ntfs = true;
  ULONG record = 0;
  std::u16string path;
};
std::u16string BootLogSkipLine(const BootLogName& name, LONG lcn);
// `moved` picks "Moved " or "Failed to move " (a move into the zone).
std::u16string BootLogMoveInLine(bool moved, const BootLogName& name, LONG vcn, LONG size, LONG lcn, DWORD last_error);
// A foreign extent moved out of the zone.
std::u16string BootLogMoveOutLine(bool moved, const BootLogName& name, LONG vcn, LONG size, LONG from_lcn, LONG to_lcn,
                                  DWORD last_error);
// A progress text (slot 19, 20 or 21) with the name field.
std::u16string BootProgressText(int index, const BootLogName& name);
