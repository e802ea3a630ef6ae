// NTSTATUS to Win32 error mapping and the system's message texts
// (RtlNtStatusToDosError, FormatMessageW).
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/Format.h"
#include "win/core.h"
#include "win/handles.h"
#include "win/text.h"

namespace {

// Translates NTSTATUS values into Win32 error codes, and error codes into English text, by
// scanning constant tables from the start. FormatMessageW works in fixed steps: pick the text,
// replace inserts through ExpandInserts, fold line breaks if asked, then deliver the result in the
// caller's buffer or in a new allocation. Inserts are rendered by the shared printf-style
// formatter, so a format given between exclamation marks follows that formatter's rules. Each
// failure path of FormatMessageW sets the last error and returns 0.
struct StatusMapping {
  DWORD status;
  DWORD error;
};

// The documented mapping for the statuses the platform produces.
constexpr StatusMapping kStatusMappings[] = {
    {0x00000000, ERROR_SUCCESS},
    {0x00000080, ERROR_ABANDONED_WAIT_0},         // STATUS_ABANDONED_WAIT_0
    {0x00000102, 258},                            // STATUS_TIMEOUT -> WAIT_TIMEOUT
    {0x00000103, ERROR_IO_PENDING},               // STATUS_PENDING
    {0x00000105, ERROR_MORE_DATA},                // STATUS_MORE_ENTRIES
    {0x80000005, ERROR_MORE_DATA},                // STATUS_BUFFER_OVERFLOW
    {0x80000006, ERROR_NO_MORE_FILES},            // STATUS_NO_MORE_FILES
    {0x8000001A, ERROR_NO_MORE_ITEMS},            // STATUS_NO_MORE_ENTRIES
    {0xC0000001, ERROR_GEN_FAILURE},              // STATUS_UNSUCCESSFUL
    {0xC0000002, ERROR_INVALID_FUNCTION},         // STATUS_NOT_IMPLEMENTED
    {0xC0000003, ERROR_INVALID_PARAMETER},        // STATUS_INVALID_INFO_CLASS
    {0xC0000004, ERROR_BAD_LENGTH},               // STATUS_INFO_LENGTH_MISMATCH
    {0xC0000005, ERROR_NOACCESS},                 // STATUS_ACCESS_VIOLATION
    {0xC0000008, ERROR_INVALID_HANDLE},           // STATUS_INVALID_HANDLE
    {0xC000000D, ERROR_INVALID_PARAMETER},        // STATUS_INVALID_PARAMETER
    {0xC000000E, ERROR_FILE_NOT_FOUND},           // STATUS_NO_SUCH_DEVICE
    {0xC000000F, ERROR_FILE_NOT_FOUND},           // STATUS_NO_SUCH_FILE
    {0xC0000010, ERROR_INVALID_FUNCTION},         // STATUS_INVALID_DEVICE_REQUEST
    {0xC0000011, ERROR_HANDLE_EOF},               // STATUS_END_OF_FILE
    {0xC0000012, 34},                             // STATUS_WRONG_VOLUME -> ERROR_WRONG_DISK
    {0xC0000017, ERROR_NOT_ENOUGH_MEMORY},        // STATUS_NO_MEMORY
    {0xC0000021, ERROR_ACCESS_DENIED},            // STATUS_ALREADY_COMMITTED
    {0xC0000022, ERROR_ACCESS_DENIED},            // STATUS_ACCESS_DENIED
    {0xC0000023, ERROR_INSUFFICIENT_BUFFER},      // STATUS_BUFFER_TOO_SMALL
    {0xC0000024, ERROR_INVALID_HANDLE},           // STATUS_OBJECT_TYPE_MISMATCH
    {0xC000002C, ERROR_INVALID_ADDRESS},          // STATUS_UNABLE_TO_DECOMMIT_VM
    {0xC0000032, ERROR_DISK_CORRUPT},             // STATUS_DISK_CORRUPT_ERROR
    {0xC0000033, ERROR_INVALID_NAME},             // STATUS_OBJECT_NAME_INVALID
    {0xC0000034, ERROR_FILE_NOT_FOUND},           // STATUS_OBJECT_NAME_NOT_FOUND
    {0xC0000035, ERROR_ALREADY_EXISTS},           // STATUS_OBJECT_NAME_COLLISION
    {0xC000003A, ERROR_PATH_NOT_FOUND},           // STATUS_OBJECT_PATH_NOT_FOUND
    {0xC000003B, ERROR_BAD_PATHNAME},             // STATUS_OBJECT_PATH_SYNTAX_BAD
    {0xC0000043, ERROR_SHARING_VIOLATION},        // STATUS_SHARING_VIOLATION
    {0xC000002A, ERROR_NOT_LOCKED},               // STATUS_NOT_LOCKED
    {0xC0000056, ERROR_ACCESS_DENIED},            // STATUS_DELETE_PENDING
    {0xC0000059, ERROR_REVISION_MISMATCH},        // STATUS_REVISION_MISMATCH
    {0xC0000061, ERROR_PRIVILEGE_NOT_HELD},       // STATUS_PRIVILEGE_NOT_HELD
    {0xC000007F, ERROR_DISK_FULL},                // STATUS_DISK_FULL
    {0xC0000098, ERROR_FILE_INVALID},             // STATUS_FILE_INVALID
    {0xC000009A, ERROR_NO_SYSTEM_RESOURCES},      // STATUS_INSUFFICIENT_RESOURCES
    {0xC00000A2, ERROR_WRITE_PROTECT},            // STATUS_MEDIA_WRITE_PROTECTED
    {0xC00000A3, ERROR_NOT_READY},                // STATUS_DEVICE_NOT_READY
    {0xC00000BA, ERROR_ACCESS_DENIED},            // STATUS_FILE_IS_A_DIRECTORY
    {0xC00000BB, ERROR_NOT_SUPPORTED},            // STATUS_NOT_SUPPORTED
    {0xC00000E5, 1359},                           // STATUS_INTERNAL_ERROR -> ERROR_INTERNAL_ERROR
    {0xC0000101, ERROR_DIR_NOT_EMPTY},            // STATUS_DIRECTORY_NOT_EMPTY
    {0xC0000102, ERROR_FILE_CORRUPT},             // STATUS_FILE_CORRUPT_ERROR
    {0xC0000103, ERROR_DIRECTORY},                // STATUS_NOT_A_DIRECTORY
    {0xC000010E, ERROR_SERVICE_ALREADY_RUNNING},  // STATUS_IMAGE_ALREADY_LOADED
    {0xC0000120, ERROR_OPERATION_ABORTED},        // STATUS_CANCELLED
    {0xC0000128, ERROR_INVALID_HANDLE},           // STATUS_FILE_CLOSED
    {0xC000014F, ERROR_UNRECOGNIZED_VOLUME},      // STATUS_UNRECOGNIZED_VOLUME
    {0xC0000184, 22},                             // STATUS_INVALID_DEVICE_STATE -> ERROR_BAD_COMMAND
    {0xC0000225, ERROR_NOT_FOUND},                // STATUS_NOT_FOUND
    {0xC000026E, ERROR_NOT_READY},                // STATUS_VOLUME_DISMOUNTED
};

struct Message {
  // Either a plain Win32 code or a complete HRESULT such as 0x80004005. Both kinds share one table
  // because LookUp compares the full 32 bits first.
  DWORD id;
  // A string literal, so the pointer LookUp returns stays valid for the life of the program.
  // FormatMessageW reads it as UTF-8.
  const char* text;
};

// The system's English message texts (without the closing "\r\n").
constexpr Message kMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {24, "The program issued a command but the command length is incorrect."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {71,
     "No more connections can be made to this remote computer at this time because there are already as many "
     "connections as the computer can accept."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {183, "Cannot create a file when that file already exists."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {997, "Overlapped I/O operation is in progress."},
    {1006, "The volume for a file has been externally altered so that the opened file is no longer valid."},
    {1060, "The specified service does not exist as an installed service."},
    {1062, "The service has not been started."},
    {1223, "The operation was canceled by the user."},
    {1224, "The requested operation cannot be performed on a file with a user-mapped section open."},
    {1392, "The file or directory is corrupted and unreadable."},
    {1450, "Insufficient system resources exist to complete the requested service."},
    {1460, "This operation returned because the timeout period expired."},
    {1602, "User cancelled installation."},
    {1603, "Fatal error during installation."},
    {1605, "This action is only valid for products that are currently installed."},
    {1619,
     "This installation package could not be opened.  Verify that the package exists and that you can access "
     "it, or contact the application vendor to verify that this is a valid Windows Installer package."},
    {1722, "The RPC server is unavailable."},
    {1726, "The remote procedure call failed."},
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004004, "Operation aborted"},
    {0x80004005, "Unspecified error"},
    {0x8000FFFF, "Catastrophic failure"},
    {0x80040110, "Class does not support aggregation (or class object is remote)"},
    {0x80040111, "ClassFactory cannot supply requested class"},
    {0x80040154, "Class not registered"},
    {0x80020005, "Type mismatch."},
    {0x8002000A, "Out of present range."},
};

// Returns null for an unknown id, which FormatMessageW turns into an error. The full value is
// tried before the wrapped form, so an HRESULT listed in its own right keeps its own text.
const char* LookUp(DWORD id) {
  for (const Message& m : kMessages)
    if (m.id == id) return m.text;
  // HRESULTs of Win32 codes carry the code's text.
  if ((id & 0xFFFF0000u) == 0x80070000u) {
    // For 0x80070005 the first loop finds nothing, the upper half matches, and the lower half 5
    // gives "Access is denied."
    for (const Message& m : kMessages)
      if (m.id == (id & 0xFFFF)) return m.text;
  }
  return nullptr;
}

// Inserts "%1" ... "%99" (with an optional "!printf-format!"), and the
// escapes "%0" (end, no newline), "%n", "%r", "%t", "%%", "%.", "%!", "% ".
bool ExpandInserts(const std::u16string& text, va_list* va, const DWORD_PTR* array, std::u16string& out) {
  // First pass: the format of each insert, so that a va_list can be read in order.
  std::vector<std::u16string> formats(100);
  // The highest insert number seen, not the count of inserts. It sets how many arguments are read,
  // so it stays 0 for a text with escapes only.
  size_t highest = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'%') continue;
    if (text[i + 1] < u'1' || text[i + 1] > u'9') {
      // Steps over the character after '%' as well, so that in "%%1" the second '%' is not taken
      // for the start of insert 1. The second pass consumes escapes in the same way, and the two
      // must stay in agreement.
      ++i;
      continue;
    }
    // At most two digits are taken, since reading stops once n reaches 10. "%12" is insert 12,
    // while "%123" is insert 12 followed by the text "3".
    size_t j = i + 1, n = 0;
    while (j < text.size() && text[j] >= u'0' && text[j] <= u'9' && n < 10) n = n * 10 + (text[j++] - u'0');
    std::u16string format = u"%s";
    if (j < text.size() && text[j] == u'!') {
      const size_t close = text.find(u'!', j + 1);
      // An opening '!' without a closing one fails the whole call. The second pass relies on this
      // check when it searches for the closing '!' without testing the result.
      if (close == std::u16string::npos) return false;
      // Turns the text between the marks into a printf conversion: "%1!08X!" gives "%08X" for
      // insert 1.
      format = u"%" + text.substr(j + 1, close - j - 1);
    }
    if (n == 0 || n > 99) return false;
    formats[n] = format;
    highest = std::max(highest, n);
    // Leaves i on the last digit, as the loop's own increment then moves to the character after
    // the number.
    i = j - 1;
  }
  std::vector<std::u16string> values(highest + 1);
  if (highest > 0) {
    // Arguments are required only when the text has an insert, so a plain message may be formatted
    // with none.
    if (!va && !array) return false;

    if (array) {
      for (size_t n = 1; n <= highest; ++n) {
        // An array can be read at any position, so each insert gets a reader that starts at its
        // own slot: insert 3 begins at array[2].
        win::core::ArrayFormatArguments one(array + n - 1);
        values[n] = win::core::FormatWide(formats[n].c_str(), one);
      }
    } else {
      // One reader serves all the inserts, because a va_list can only be read forwards and each
      // read depends on the types read before it. The values are therefore produced in number
      // order, even if the text mentions %2 before %1.
      win::core::VaFormatArguments args(*va);
      for (size_t n = 1; n <= highest; ++n) values[n] = win::core::FormatWide(formats[n].c_str(), args);
    }
  }
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' as the very last character has nothing to escape and is copied as it is, so "100%"
    // stays "100%".
    if (text[i] != u'%' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char16_t next = text[++i];
    if (next >= u'1' && next <= u'9') {
      size_t n = 0;
      while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && n < 10) n = n * 10 + (text[i++] - u'0');
      // Jumps past the closing '!' of the format, which the first pass has already used.
      if (i < text.size() && text[i] == u'!') i = text.find(u'!', i + 1) + 1;
      // The value goes straight to the output and is not scanned again, so a '%' inside an
      // argument has no special meaning. An insert may appear several times, as its value was
      // computed beforehand.
      out += values[n];
      // The digit loop stopped one past the insert; stepping back makes up for the increment of
      // the for loop.
      --i;
    } else if (next == u'0') {
      // Ends the message at once, dropping whatever follows, including a line break that would
      // otherwise close the text.
      return true;
    } else if (next == u'n') {
      out += u"\r\n";
    } else if (next == u'r') {
      out += u'\r';
    } else if (next == u't') {
      out += u'\t';
    } else {
      out += next;  // "%%", "%.", "%!", "% "
    }
  }
  return true;
}

}  // namespace

extern "C" {

// The status is compared as an unsigned value because the failure codes have the top bit set and
// NTSTATUS is signed. Wrapped codes are handled before the table: 0xC0070005 returns 5 without a
// lookup.
ULONG RtlNtStatusToDosError(NTSTATUS status) {
  const DWORD value = static_cast<DWORD>(status);
  // Win32 codes wrapped in an NTSTATUS or HRESULT (facility 7) unwrap.
  if ((value & 0xFFFF0000u) == 0xC0070000u || (value & 0xFFFF0000u) == 0x80070000u) return value & 0xFFFF;
  // The table is not in strict numeric order, so this has to be a linear scan. If a status were
  // listed twice, the first entry would win.
  for (const StatusMapping& m : kStatusMappings)
    if (m.status == value) return m.error;
  return ERROR_MR_MID_NOT_FOUND;
}

// The system's texts end in "\r\n"; with FORMAT_MESSAGE_MAX_WIDTH_MASK the
// line breaks go and nothing is appended. Every language gets the English text.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD /*language_id*/, LPWSTR buffer, DWORD size,
                     va_list* arguments) {
  std::u16string text;
  // A string source takes precedence when both source flags are given. Its text is used as passed,
  // without the "\r\n" that system texts get.
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    if (!source) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    text = win::WideView(static_cast<LPCWSTR>(source));
  } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
    // None of the stored texts contains a '%', so they pass through ExpandInserts unchanged and
    // need no arguments.
    const char* found = LookUp(message_id);
    if (!found) {
      SetLastError(ERROR_MR_MID_NOT_FOUND);
      return 0;
    }
    text = win::FromUtf8(found);
    text += u"\r\n";
  } else {
    SetLastError(ERROR_MR_MID_NOT_FOUND);  // no message tables in modules here
    return 0;
  }

  std::u16string out;
  if (flags & FORMAT_MESSAGE_IGNORE_INSERTS) {
    // Escapes such as "%n" also stay as written here, not just the numbered inserts, because
    // ExpandInserts is skipped altogether.
    out = text;
  } else {
    // With the array flag, the last parameter is not a va_list pointer but the address of an array
    // of pointer-sized values. At most one of the two forms is passed on; both are null when the
    // caller gave no arguments.
    const DWORD_PTR* array =
        (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) ? reinterpret_cast<const DWORD_PTR*>(arguments) : nullptr;
    if (!ExpandInserts(text, array ? nullptr : arguments, array, out)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  // Runs when at least one bit of the mask is set. Line breaks are folded after the inserts, so
  // those that came from "%n" or from an argument are folded too.
  if (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) {
    std::u16string joined;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == u'\r' && i + 1 < out.size() && out[i + 1] == u'\n') {
        ++i;
        // A break in the middle becomes one space and a final one disappears: "A\r\nB\r\n" becomes
        // "A B". A lone '\r' or '\n' is not a pair and is kept.
        if (i + 1 < out.size()) joined += u' ';
      } else {
        joined += out[i];
      }
    }
    out = joined;
  }

  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    if (!buffer) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // In this mode size is a minimum for the allocation, not a limit. "Access is denied.\r\n" has
    // 19 units, so size 0 allocates 20 and size 64 allocates 64; both return 19.
    const size_t units = std::max<size_t>(out.size() + 1, size);
    // With this flag, buffer is really the address of a pointer that receives the new block. The
    // block comes from LocalAlloc and belongs to the caller, who releases it with LocalFree.
    auto* allocated = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, units * sizeof(WCHAR)));
    if (!allocated) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(allocated, out.c_str(), (out.size() + 1) * sizeof(WCHAR));
    *reinterpret_cast<LPWSTR*>(buffer) = allocated;
    return static_cast<DWORD>(out.size());
  }
  // The size must cover the NUL too, so a text of 19 units needs 20. Nothing is written when it
  // does not fit, so the caller never sees a cut message.
  if (!buffer || out.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, out.c_str(), (out.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(out.size());
}
}
