// The boot-time pass's message table, the message file parser and the move
// log's lines.
#include "engine/volume/BootMessages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/translation/TranslationPlaceholders.h"
#include "common/translation/TranslationTable.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/strings.h"
#include "win/text.h"

namespace {

// A text's position is its slot number, and callers pass these numbers as plain constants, so a
// text inserted in the middle would shift the ones after it. The conversions in each text also
// define what a replacement may contain and which arguments callers pass. The array needs exactly
// as many texts as its size: a missing one would be a null pointer that Reset hands to wcslen.
const WCHAR* const kDefaults[kBootMessageCount] = {
    u"\nStarting boot-time defragmentation pass.\nPress ESC to terminate boot-time defragmentation.\n",
    u"Your computer must be restarted.\n",
    u"Hit any key to restart immediately.  Restarting in %d.   ",
    u"ERROR: Unable to open keyboard. Exiting.\n",
    u"ERROR: Invalid registry key.  Exiting.\n",
    u"Starting optimization for ",
    u"     Verifying",
    u"     Analyzing",
    u"     Defragmenting directories",
    u"     Defragmenting system files",
    u"     Defragmenting pagefile",
    u"     Could not gain exclusive access to drive %s (%d).\n     There is a possible driver conflict. (%s)\n",
    u"     Unable to verify drive %s due to inconsistencies (%d, %d).\n     Please run 'chkdsk /r /f %s'.\n",
    u"     File system on drive %s not supported.\n",
    u"     Could not find the file pagefile.sys on drive %s.\n",
    u"     Could not lock drive %s for exclusive access.\n",
    u"     Drive %s is marked dirty.\n     Please run 'chkdsk /r /f %s'.\n",
    u"Stopped.",
    u"Done",
    u"Moving in %s",
    u"Moving out %s",
    u"Skipping %s",
    u"Failed to read boot sector (pSector=0x%08x, bytes per sector=%d).\n",
    u"Failed to read FAT (FAT offset=%d, bytes per FAT=%d).\n",
    u"User specified RuDizeNoKeyboardOK = %d.\n",
    u"Failed to create keyboard event #%d (%d).\n",
    u"User specified KvBiosGT8GBCapable = %d.\n",
    u"Boot-time defrag status: Completed\n",
    u"User specified KvUseDefragReboot = %d.\n",
    u"Calling:\tNtShutdownSystem\n",
    u"Calling:\tDefragReboot\n",
    u"Pagefile Id = %d\n",
    u"Pagefile on FAT drive (%s)\n",
    u"Failed to open pagefile (%s) for File ID query (%d)\n",
    u"There is no pagefile currently active. This is a normal condition.\n",
    u"Hiberfil.sys id = %d\n",
    u"Found hiberfil.sys.\n",
    u"Failed to read state file signature and entries count (%d).\n",
    u"State file too small!\n",
    u"Incorrect state file signature - %X\n",
    u"Failed to read state file entries (%d)\n",
    u"DefragQueryDriverVersion() failed (%d,%d).\n",
    u"Failed to open volume using TrevFS (%d,%d).\n",
    u"Failed to verify volume using TrevFS (%d,%d).\n",
    u"Failed to wait for verify volume using TrevFS (%d,%d).\n",
    u"Failed to open state file (%d,%d).\n",
    u"DefragZeroFile() failed (%d,%d)\n",
    u"GetDiskFreeSpace() failed (%d).\n",
    u"GetVolumeInformation() failed (%d)\n",
    u"Invalid filesystem (%s).\n",
    u"Failed to query allocation bitmap using TrevFS (%d).\n",
    u"Failed to load unmovable files list from the registry (%d).\n",
    u"Failed to query volume state using TrevFS (%d,%d).\n",
    u" Failed to query TrevFS version (%d).\n",
    u"Volume is dirty\n",
    u"Volume is not dirty\n",
    u"Failed to query NTFS info using TrevFS (%d,%d).\n",
    u"Failed to open volume using CreateFile (%d).\n",
    u"Failed to query FAT volume information (%d).\n",
    u"Check for volume dirty is failed: Failed to open volume online using TrevFS (%d,%d).\n",
    u"Num excluded entries = %d\n",
    u"Failed to query file '%s' id (%d).\n",
    u"Failed to open file \"%s\" for excluding (%d).\n",
    u"Failed to open create file 1 (%d). File name: %s\n",
    u"NtQueryVolumeInformationFile 1 failed (%d)(%x)\n",
    u"NtQueryVolumeInformationFile 2 failed (%d)(%d).\n",
    u"Failed to open Volume (%d).\n",
    u"Calling DefragRuDizeComplete() to reboot the system.\n",
};

struct MessageTable {
  // Slots have a fixed size and are overwritten in place, so a pointer from GetBootMessage stays
  // valid but shows later changes. The table takes 68 * 1024 * 2 = 139264 bytes, which is 0x22000,
  // the same number as the file limit.
  WCHAR slots[kBootMessageCount][kBootMessageUnits];
  MessageTable() { Reset(); }
  void Reset() {
    for (int i = 0; i < kBootMessageCount; ++i) {
      // The length is not checked, so a default must have at most 1023 units. Units after the
      // terminator may keep parts of a longer earlier text, which readers never reach.
      const std::size_t length = wcslen(kDefaults[i]);
      std::memcpy(slots[i], kDefaults[i], length * sizeof(WCHAR));
      slots[i][length] = u'\0';
    }
  }
};

// Built on the first call, so the defaults are in place for whichever function touches the table
// first.
MessageTable& Table() {
  static MessageTable table;
  return table;
}

constexpr std::size_t kLineUnits = 1024;

// Limits a line to 1023 units. The cut takes the end, so an overlong line, for instance one with a
// very long FAT path, also loses its line feed.
std::u16string Cut(std::u16string line) {
  if (line.size() > kLineUnits - 1) line.resize(kLineUnits - 1);
  return line;
}

std::u16string NameField(const BootLogName& name) {
  return name.ntfs ? win::FormatW(u"%d", static_cast<int>(name.record)) : name.path;
}

// One message from `data[pos]` on; `pos` moves past it.
std::u16string ParseOneMessage(const WCHAR* data, std::size_t units, std::size_t& pos) {
  std::u16string text;
  // Stopping at 1023 units leaves room for the terminator, so SetBootMessage never refuses a
  // parsed text for its length.
  while (pos < units && text.size() < kBootMessageUnits - 1) {
    WCHAR c = data[pos];
    // The line break is left unread; the caller skips it together with blank lines.
    if (c == u'\r' || c == u'\n') break;
    ++pos;
    // A backslash followed by n becomes a line feed, and any other character after a backslash
    // stands for itself. The six characters of Done\n thus become five units, and two backslashes
    // become one.
    if (c == u'\\') {
      if (pos == units) break;  // a trailing backslash is dropped
      c = data[pos++];
      if (c == u'n') c = u'\n';
    }
    text.push_back(c);
  }
  return text;
}

}  // namespace

const WCHAR* GetBootMessage(int index) {
  return index >= 0 && index < kBootMessageCount ? Table().slots[index] : nullptr;
}

const WCHAR* GetDefaultBootMessage(int index) {
  return index >= 0 && index < kBootMessageCount ? kDefaults[index] : nullptr;
}

void ResetBootMessages() { Table().Reset(); }

// The arguments must match the conversions of the slot's default in number, order and type.
// SetBootMessage keeps replacements to the same conversions, so callers need not know which text
// is current.
void PrintBootMessage(int index, ...) {
  const WCHAR* format = GetBootMessage(index);
  if (format == nullptr) return;
  va_list args;
  va_start(args, index);
  // _vsnwprintf writes no terminator when the text is cut. The zeroed buffer and the limit of one
  // unit less make sure there is one.
  WCHAR text[kBootMessageUnits] = {};
  _vsnwprintf(text, kBootMessageUnits - 1, format, args);
  va_end(args);
  std::fputs(win::ToUtf8(text).c_str(), stdout);
  // Flushed at once, so a program reading the output sees each message when it happens and not
  // when a buffer fills.
  std::fflush(stdout);
}

bool SetBootMessage(int index, std::u16string_view text) {
  if (index < 0 || index >= kBootMessageCount || text.size() >= kBootMessageUnits) return false;
  // Compared with the built-in default, not the slot's current text, so repeated replacements are
  // all held to what the callers pass.
  if (!TranslationPlaceholdersMatch(kDefaults[index], text)) return false;
  WCHAR* slot = Table().slots[index];
  std::memcpy(slot, text.data(), text.size() * sizeof(WCHAR));
  slot[text.size()] = u'\0';
  return true;
}

int ParseBootMessages(const BYTE* data, std::size_t bytes) {
  if (bytes > kBootMessageFileLimit) bytes = kBootMessageFileLimit;
  // Division drops an odd last byte. The copy below gives aligned units whatever the address of
  // the data.
  const std::size_t units = bytes / sizeof(WCHAR);
  std::u16string wide(units, u'\0');
  if (units) std::memcpy(wide.data(), data, units * sizeof(WCHAR));
  // The first unit is dropped without a look at its value, so the data has to begin with the mark.
  std::size_t pos = units >= 1 ? 1 : 0;  // the byte-order mark
  int parsed = 0;
  // Spaces and line breaks before a message are skipped, so a blank line does not stand for a
  // slot. A message that needs leading spaces, as "     Verifying" does, can start with a
  // backslash: the escaped space is kept, and so are those after it.
  for (int index = 0; index < kBootMessageCount && pos < units; ++index) {
    while (pos < units && (wide[pos] == u' ' || wide[pos] == u'\r' || wide[pos] == u'\n')) ++pos;
    if (pos == units) break;
    // The result is ignored on purpose of the numbering: a refused text leaves the default but
    // still uses up its slot and counts as parsed, so the lines after it keep their places.
    SetBootMessage(index, ParseOneMessage(wide.data(), units, pos));
    ++parsed;
  }
  return parsed;
}

void GetBootMessageFilePath(WCHAR* buffer, std::size_t size) {
  if (buffer == nullptr || size < sizeof(WCHAR)) return;
  // The size is in bytes: 1024 bytes are 512 units, of which 511 can hold text and the last is set
  // to the terminator, since _snwprintf may leave it out.
  const std::size_t units = size / sizeof(WCHAR);
  WCHAR system[512] = {};
  const UINT length = GetSystemDirectoryW(system, 512);
  // A result of 512 or more is the size the call would need, not a length, so the buffer is
  // emptied instead of used.
  if (length >= 512) system[0] = u'\0';
  _snwprintf(buffer, units - 1, u"%s\\%s", system, u"RuDize.msg");
  buffer[units - 1] = u'\0';
}

DWORD LoadBootMessages(HANDLE heap) {
  WCHAR path[512] = {};
  GetBootMessageFilePath(path, sizeof path);
  HANDLE file =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Without a message file the table simply keeps its texts.
  if (file == INVALID_HANDLE_VALUE) return 0;
  BYTE* data = static_cast<BYTE*>(HeapAlloc(heap, 0, kBootMessageFileLimit));
  DWORD got = 0;
  if (data == nullptr || !ReadFile(file, data, static_cast<DWORD>(kBootMessageFileLimit), &got, nullptr)) {
    // The error number is taken before the cleanup calls, which could change it.
    std::u16string text =
        win::FormatW(u"Failed to read message file entries (%d).\n", static_cast<int>(GetLastError()));
    std::fputs(win::ToUtf8(text).c_str(), stdout);
    if (data) HeapFree(heap, 0, data);
    CloseHandle(file);
    return 0;
  }
  const int parsed = ParseBootMessages(data, got);
  HeapFree(heap, 0, data);
  CloseHandle(file);
  // Counts the messages read, not those accepted, so 1 does not mean that every slot was replaced.
  return parsed == kBootMessageCount ? 1 : 0;
}

// Translates the defaults, not the current texts, so a translation also replaces what the message
// file put into these three slots if it was loaded before. TranslateGlobalText reports success
// with 0, and SetBootMessage then still checks the conversions.
void TranslateBootProgressMessages() {
  for (int index : {kBootMessageMovingIn, kBootMessageMovingOut, kBootMessageSkipping}) {
    WCHAR buffer[kBootMessageUnits] = {};
    if (TranslateGlobalText(kDefaults[index], buffer, kBootMessageUnits) == 0) SetBootMessage(index, buffer);
  }
}

std::u16string BootLogPassLine(BootLogPass pass) {
  switch (pass) {
    case BootLogPass::Mft:
      return u"****************** Defragmenting MFT *************************\n";
    case BootLogPass::Metadata:
      return u"****************** Defragmenting Metadata *************************\n";
    case BootLogPass::Directories:
      break;
  }
  // Directories leaves the switch and ends up here, so a value outside the enumeration gets this
  // line too and every path returns a text.
  return u"****************** Defragmenting Directories *************************\n";
}

std::u16string BootLogSkipLine(const BootLogName& name, LONG lcn) {
  return Cut(win::FormatW(u"Skipping file %s, LCN=%d\n", NameField(name).c_str(), static_cast<int>(lcn)));
}

// The first text ends in a space and the format adds another. Record 57 on NTFS with VCN 0, size
// 16, LCN 5000 and error 0 gives "Moved  57 VCN=0 Size=16 to LCN 5000 (LastError=0).". The casts
// make the arguments match %d.
std::u16string BootLogMoveInLine(bool moved, const BootLogName& name, LONG vcn, LONG size, LONG lcn, DWORD last_error) {
  return Cut(win::FormatW(u"%s %s VCN=%d Size=%d to LCN %d (LastError=%d).\n", moved ? u"Moved " : u"Failed to move ",
                          NameField(name).c_str(), static_cast<int>(vcn), static_cast<int>(size), static_cast<int>(lcn),
                          static_cast<int>(last_error)));
}

std::u16string BootLogMoveOutLine(bool moved, const BootLogName& name, LONG vcn, LONG size, LONG from_lcn, LONG to_lcn,
                                  DWORD last_error) {
  return Cut(win::FormatW(u"%s %s VCN=%d Size=%d from LCN=%d to LCN %d (LastError=%d).\n",
                          moved ? u"Moved extent out " : u"Failed to move extent out ", NameField(name).c_str(),
                          static_cast<int>(vcn), static_cast<int>(size), static_cast<int>(from_lcn),
                          static_cast<int>(to_lcn), static_cast<int>(last_error)));
}

// The range check admits just the three slots whose default has a single %s, and it also keeps a
// null format from reaching FormatW. With the defaults, slot 20 and the FAT path "docs\a.txt" give
// "Moving out docs\a.txt".
std::u16string BootProgressText(int index, const BootLogName& name) {
  const WCHAR* format = GetBootMessage(index);
  if (index < kBootMessageMovingIn || index > kBootMessageSkipping) return {};
  return Cut(win::FormatW(format, NameField(name).c_str()));
}
