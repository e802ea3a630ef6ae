// The boot state file: read, add, drop and query entries. Each change reads
// the whole file, rebuilds it and writes it anew.
#include "engine/volume/BootState.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/volume/BootMessages.h"
#include "engine/volume/defragapi/include/DefragApi.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/io.h"
#include "win/ioctl.h"
#include "win/strings.h"
#include "win/sysinfo.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

// Copied into the header whenever a volume is scheduled, so it has to be set before that; a file
// already written does not change.
bool g_biosBeyond8GB = false;

constexpr std::size_t kPathUnits = 512;
constexpr DWORD kReadChunk = 512;
// Far more volumes than a machine has; keeps the size arithmetic small.
constexpr DWORD kMaxEntries = 4096;

// Keeps the real system directory visible to a 32-bit engine on 64-bit
// Windows while the object lives.
class CRedirectionOff {
 public:
  CRedirectionOff() {
    BOOL wow64 = FALSE;
    // Redirection is switched off only for a 32-bit process on 64-bit Windows, and m_off records
    // whether that worked, so the destructor reverts only what was done. The setting belongs to
    // the calling thread, so the object must be destroyed on the thread that made it.
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) m_off = Wow64DisableWow64FsRedirection(&m_old) != FALSE;
  }
  ~CRedirectionOff() {
    if (m_off) Wow64RevertWow64FsRedirection(m_old);
  }
  CRedirectionOff(const CRedirectionOff&) = delete;
  CRedirectionOff& operator=(const CRedirectionOff&) = delete;

 private:
  PVOID m_old = nullptr;
  bool m_off = false;
};

// A heap block that is freed unless released.
class CHeapBlock {
 public:
  // Takes over the block, which must come from this same heap; null is allowed and frees nothing.
  // Copying is disabled because two owners would free the block twice.
  CHeapBlock(HANDLE heap, BYTE* block) : m_heap(heap), m_block(block) {}
  ~CHeapBlock() {
    if (m_block) HeapFree(m_heap, 0, m_block);
  }
  CHeapBlock(const CHeapBlock&) = delete;
  CHeapBlock& operator=(const CHeapBlock&) = delete;
  BYTE* get() const { return m_block; }
  BYTE* release() {
    BYTE* block = m_block;
    m_block = nullptr;
    return block;
  }

 private:
  HANDLE m_heap;
  BYTE* m_block;
};

std::u16string SystemDirectory() {
  WCHAR buffer[kPathUnits] = {};
  UINT length = GetSystemDirectoryW(buffer, kPathUnits);
  // Zero means failure, and a value of 512 or more is the size needed. Both give an empty text,
  // which callers have to expect.
  if (length == 0 || length >= kPathUnits) return {};
  return std::u16string(buffer, length);
}

enum class StateRead { Absent, Valid, Damaged };

// The block is non-null exactly when the status is Valid, and callers test the block. It is a bare
// pointer from the given heap, so whoever receives it must free it there.
struct StateFile {
  StateRead status = StateRead::Absent;
  BYTE* block = nullptr;  // header and entries when Valid
};

// Reads in two steps: the first chunk gives the signature and count, and only when they pass is a
// block of the right size allocated and the file read again from the start. Every way out without
// entries gives a null block.
StateFile ReadState(HANDLE heap) {
  WCHAR path[kPathUnits] = {};
  GetBootStateFilePath(path, sizeof path);
  CRedirectionOff redirection;
  win::UniqueHandle file(
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return {};
  BYTE head[kReadChunk] = {};
  DWORD got = 0;
  if (!ReadFile(file.Get(), head, kReadChunk, &got, nullptr)) {
    PrintBootMessage(37, static_cast<int>(GetLastError()));
    return {StateRead::Damaged, nullptr};
  }
  // Under 8 bytes there is nothing that a rewrite could lose.
  if (got < 8) {
    PrintBootMessage(38);
    return {};
  }
  DWORD signature = 0;
  DWORD count = 0;
  std::memcpy(&signature, head, 4);
  std::memcpy(&count, head + 4, 4);
  // A file of zeros is what ClearThroughDriver leaves behind. It counts as having no entries,
  // without a message.
  if (signature == 0 && count == 0) return {};
  if (signature != kBootStateSignature) {
    PrintBootMessage(39, signature);
    return {StateRead::Damaged, nullptr};
  }
  // RemoveVolumeFromBootState leaves such a file, a valid header with no entries, after dropping
  // the last volume.
  if (count == 0) return {};
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(file.Get(), &length)) return {StateRead::Damaged, nullptr};
  // The count must fit the file: entries that were never written are not read.
  if (count > kMaxEntries ||
      static_cast<ULONGLONG>(length.QuadPart) < kBootStateHeaderSize + ULONGLONG{kBootStateEntrySize} * count) {
    PrintBootMessage(38);
    return {StateRead::Damaged, nullptr};
  }
  const DWORD used = static_cast<DWORD>(kBootStateHeaderSize + kBootStateEntrySize * count);
  // Rounds up to whole chunks: 700 used bytes give 1024, and 512 stay 512. The entry limit checked
  // above keeps these 32-bit sums small.
  const DWORD size = (used + kReadChunk - 1) / kReadChunk * kReadChunk;
  CHeapBlock block(heap, static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, size)));
  if (!block.get()) return {StateRead::Damaged, nullptr};
  DWORD read = 0;
  // The first read moved the file position, so it is set back. The rounded size may reach past the
  // end of the file, so the read is measured against the used bytes, and the zeroed block covers
  // the rest.
  if (SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      !ReadFile(file.Get(), block.get(), size, &read, nullptr) || read < used) {
    PrintBootMessage(40, static_cast<int>(GetLastError()));
    return {StateRead::Damaged, nullptr};
  }
  return {StateRead::Valid, block.release()};
}

BootStateHeader* Header(BYTE* block) { return reinterpret_cast<BootStateHeader*>(block); }
// Indexing steps by the size of the struct while the file arithmetic uses kBootStateEntrySize, so
// the two must stay equal.
BootStateEntry* Entries(BYTE* block) { return reinterpret_cast<BootStateEntry*>(block + kBootStateHeaderSize); }

// Keys longer than the field holds are refused rather than cut, so two
// different volumes can never share an entry.
bool KeyFits(LPCWSTR volume_guid) {
  // The bounded length check never reads more than the field's size, so a text without a
  // terminator is refused as well. The longest key accepted leaves one unit for the terminator.
  return volume_guid != nullptr && wcsnlen(volume_guid, kBootStateTextUnits) < kBootStateTextUnits;
}

// Returns the index of the first entry with this key, compared without regard to case, or -1. It
// trusts the header's count, which must be set before the call.
long FindEntry(BYTE* block, LPCWSTR volume_guid) {
  const BootStateHeader* header = Header(block);
  BootStateEntry* entries = Entries(block);
  for (DWORD i = 0; i < header->EntryCount; ++i) {
    WCHAR key[kBootStateTextUnits] = {};
    // The stored field might have no terminator, so all but its last unit is copied into a zeroed
    // buffer, which ends the text.
    std::memcpy(key, entries[i].VolumeGuid, sizeof key - sizeof(WCHAR));
    if (_wcsicmp(key, volume_guid) == 0) return static_cast<long>(i);
  }
  return -1;
}

// The key must have passed KeyFits, since its full length is copied; the mount point is cut to fit
// instead, and null is stored as empty. Clearing the entry first supplies the terminators and
// removes the rest of a longer old text, so neither argument may point into the entry itself.
void FillEntry(BootStateEntry& entry, LPCWSTR volume_guid, LPCWSTR mount_point, DWORD pass_flags) {
  std::memset(&entry, 0, sizeof entry);
  std::memcpy(entry.VolumeGuid, volume_guid, wcslen(volume_guid) * sizeof(WCHAR));
  const std::size_t mount_units = mount_point ? wcsnlen(mount_point, kBootStateTextUnits - 1) : 0;
  if (mount_units) std::memcpy(entry.MountPoint, mount_point, mount_units * sizeof(WCHAR));
  entry.PassFlags = pass_flags;
}

bool WriteState(const BYTE* block) {
  WCHAR path[kPathUnits] = {};
  GetBootStateFilePath(path, sizeof path);
  CRedirectionOff redirection;
  // CREATE_ALWAYS empties the file, so a shorter list leaves no old entries at the end. The old
  // content is gone from here on, so the block has to be complete before the call.
  win::UniqueHandle file(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  // The boot-time programs read the file raw: it must not be compressed.
  USHORT format = COMPRESSION_FORMAT_NONE;
  DWORD returned = 0;
  // The result is ignored because a file system without compression refuses the request, and the
  // file is then uncompressed anyway.
  DeviceIoControl(file.Get(), FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr);
  const DWORD size =
      static_cast<DWORD>(kBootStateHeaderSize + kBootStateEntrySize * Header(const_cast<BYTE*>(block))->EntryCount);
  DWORD written = 0;
  const bool ok = WriteFile(file.Get(), block, size, &written, nullptr) && written == size;
  // The flush stands first so that it runs even after a short write. Programs that read the file
  // raw need the data on the disk and not in the cache.
  return FlushFileBuffers(file.Get()) && ok;
}

// Whether the system directory lies on the volume of this mount point.
bool IsSystemVolume(LPCWSTR mount_point) {
  // An empty mount point would match any path as a prefix of length 0, so it is refused here.
  if (mount_point == nullptr || mount_point[0] == u'\0') return false;
  CRedirectionOff redirection;
  const std::u16string system = SystemDirectory();
  const std::size_t length = wcslen(mount_point);
  // Compares beginnings without regard to case: "C:\" matches a system directory of
  // "C:\Windows\system32" on three units, while a folder mount such as "C:\mnt\" does not.
  return system.size() >= length && _wcsnicmp(system.c_str(), mount_point, length) == 0;
}

constexpr const WCHAR* kTrevFSServiceKey = u"System\\CurrentControlSet\\Services\\TrevFS";

// The second number of messages 41 and 43 to 46: the failing step.
enum ClearStep : int { kStepDriverVersion = 1, kStepVerify = 3, kStepWaitVerify = 4, kStepOpenFile = 5, kStepZero = 6 };

// Deletes the file and returns 0 on every path; just the driver route reports 1. The volume is
// opened before the deletion, so if that fails the file is left alone.
DWORD ClearOnNormalMount(WCHAR letter, const WCHAR* path) {
  const WCHAR device[] = {u'\\', u'\\', u'.', u'\\', letter, u':', 0};
  win::UniqueHandle volume(CreateFileW(device, GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING, nullptr));
  if (!volume.Valid()) return 0;
  {
    CRedirectionOff redirection;
    DeleteFileW(path);
  }
  // Flushing the volume handle, and not a file, writes out the changed directory data too, so the
  // deletion is on the disk on return.
  FlushFileBuffers(volume.Get());
  return 0;
}

// Each step needs the one before: the driver query yields the load stamp, the stamp yields the
// check value for opening the volume, and the verified volume handle is needed for zeroing. A
// failure prints its own message and returns 0.
DWORD ClearThroughDriver(WCHAR letter, const WCHAR* path) {
  DWORD load_stamp = 0;
  HANDLE control_device = INVALID_HANDLE_VALUE;
  DWORD error = DefragQueryDriverVersion(nullptr, nullptr, &load_stamp, &control_device);
  // Given an owner before the error check, so the handle is closed on every return below.
  win::UniqueHandle control(control_device);
  if (error != ERROR_SUCCESS) {
    PrintBootMessage(41, static_cast<int>(error), static_cast<int>(kStepDriverVersion));
    return 0;
  }
  DWORD options = kOpenForMoves;
  HANDLE volume_handle = INVALID_HANDLE_VALUE;
  error = DefragOpenVolume(static_cast<char>(letter), trevfs::CheckValueFromLoadStamp(load_stamp), &options,
                           &volume_handle);
  if (error != ERROR_SUCCESS) {
    // Here the second number is the options value after the call, not a step number as in the
    // neighbouring messages.
    PrintBootMessage(42, static_cast<int>(error), static_cast<int>(options));
    return 0;
  }
  win::UniqueHandle volume(volume_handle);
  // The driver writes nothing on a volume it has not verified since the mount.
  trevfs::VerifyRecord verify{};
  error = DefragVerifyVolume(volume.Get(), &verify);
  if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING) {
    PrintBootMessage(43, static_cast<int>(error), static_cast<int>(kStepVerify));
    return 0;
  }
  // The check may still be running, so the wait works on the same record, which must stay in place
  // until it ends. A timeout just repeats the wait.
  if (error == ERROR_IO_PENDING) {
    do {
      error = DefragWaitVerifyVolume(&verify, INFINITE);
    } while (error == ERROR_TIMEOUT);
    if (error != ERROR_SUCCESS) {
      PrintBootMessage(44, static_cast<int>(error), static_cast<int>(kStepWaitVerify));
      return 0;
    }
  }
  CRedirectionOff redirection;
  // The write-data right alone: the driver refuses every other write right
  // on the volume it holds, and zeroing needs no more.
  win::UniqueHandle file(
      CreateFileW(path, FILE_WRITE_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    PrintBootMessage(45, static_cast<int>(GetLastError()), static_cast<int>(kStepOpenFile));
    return 0;
  }
  // The file is zeroed in place and keeps its size. ReadState then finds signature and count 0 and
  // takes it for a file without entries.
  error = DefragZeroFile(volume.Get(), file.Get());
  if (error != ERROR_SUCCESS) {
    PrintBootMessage(46, static_cast<int>(error), static_cast<int>(kStepZero));
    return 0;
  }
  return 1;
}

}  // namespace

void SetBootStateBiosBeyond8GB(bool capable) { g_biosBeyond8GB = capable; }

void GetBootStateFilePath(WCHAR* buffer, std::size_t size) {
  if (buffer == nullptr || size < sizeof(WCHAR)) return;
  const std::size_t units = size / sizeof(WCHAR);
  CRedirectionOff redirection;
  _snwprintf(buffer, units - 1, u"%s\\%s", SystemDirectory().c_str(), u"RuDizeState");
  buffer[units - 1] = u'\0';
}

// The caller owns the block and must free it on the same heap. Null stands for a missing, empty or
// damaged file alike.
BYTE* ReadBootStateFile(HANDLE heap) { return ReadState(heap).block; }

// Builds the new file in memory from the old entries, replaces the volume's entry or appends one,
// writes it, and then asks for the boot mount if the system volume is concerned. Scheduling a
// volume twice thus updates its mount point and flags and adds no duplicate.
DWORD ScheduleVolumeInBootState(HANDLE heap, LPCWSTR volume_guid, LPCWSTR mount_point, DWORD pass_flags) {
  if (!KeyFits(volume_guid)) return 0;
  // A damaged file lists nothing the boot-time programs could use: it is
  // written anew with this entry alone, or no pass could ever be scheduled.
  StateFile old = ReadState(heap);
  CHeapBlock old_block(heap, old.block);
  const DWORD old_count = old.block ? Header(old.block)->EntryCount : 0;
  // Space for one more entry is reserved even if the volume turns out to be listed. The zeroed
  // memory also starts the entry count at 0 when there is no old file.
  CHeapBlock block(heap, static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY,
                                                      kBootStateHeaderSize + kBootStateEntrySize * (old_count + 1))));
  if (!block.get()) return 0;
  BootStateHeader* header = Header(block.get());
  header->Signature = kBootStateSignature;
  // With an empty directory text this reads the terminator and stores 0.
  header->SystemDriveLetter = static_cast<BYTE>(SystemDirectory().c_str()[0] & 0xFF);
  // The high word of GetVersion holds the build number: 0x12340006 gives 0x1234.
  header->OsBuildNumber = (GetVersion() >> 16) & 0xFFFF;
  header->BiosBeyond8GB = g_biosBeyond8GB ? 1 : 0;
  bool replaced = false;
  if (old.block) {
    // The count has to be in place before FindEntry, which searches only that many entries.
    header->EntryCount = old_count;
    std::memcpy(Entries(block.get()), Entries(old.block), kBootStateEntrySize * old_count);
    const long index = FindEntry(block.get(), volume_guid);
    if (index >= 0) {
      FillEntry(Entries(block.get())[index], volume_guid, mount_point, pass_flags);
      replaced = true;
    }
  }
  if (!replaced) {
    // The count is also the index of the first free entry: with two old entries this fills index
    // 2, and the count then becomes 3.
    FillEntry(Entries(block.get())[header->EntryCount], volume_guid, mount_point, pass_flags);
    ++header->EntryCount;
  }
  // The file is written before the registry is touched, so a failed write asks for no mount at
  // boot.
  if (!WriteState(block.get())) return 0;
  if (IsSystemVolume(mount_point)) {
    win::UniqueKey key;
    // The file already lists the volume when this fails; the 0 tells the caller that the boot pass
    // is still not set up.
    if (key.Open(HKEY_LOCAL_MACHINE, kTrevFSServiceKey, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE) != ERROR_SUCCESS)
      return 0;  // the driver would not mount the volume at boot
    DefragSetBootMountIntent(key.Get(), nullptr);
  }
  return 1;
}

// The reverse of scheduling. A volume that is not listed, or a file without usable entries,
// changes neither the file nor the registry.
void RemoveVolumeFromBootState(HANDLE heap, LPCWSTR volume_guid, LPCWSTR mount_point) {
  if (!KeyFits(volume_guid)) return;
  StateFile state = ReadState(heap);
  if (!state.block) return;
  CHeapBlock block(heap, state.block);
  const long index = FindEntry(block.get(), volume_guid);
  if (index < 0) return;
  BootStateHeader* header = Header(block.get());
  BootStateEntry* entries = Entries(block.get());
  // Closes the gap with memmove because the ranges overlap. With 3 entries and index 1 it moves 3
  // - 1 - 1 = 1 entry, and for the last index it moves none.
  std::memmove(&entries[index], &entries[index + 1], kBootStateEntrySize * (header->EntryCount - index - 1));
  --header->EntryCount;
  WriteState(block.get());
  if (IsSystemVolume(mount_point)) {
    win::UniqueKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kTrevFSServiceKey, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE) == ERROR_SUCCESS)
      DefragClearBootMountIntent(key.Get());
  }
}

// An overlong key gives 0 without a read, since scheduling could never have stored it.
DWORD IsVolumeInBootState(HANDLE heap, LPCWSTR volume_guid) {
  if (!KeyFits(volume_guid)) return 0;
  CHeapBlock block(heap, ReadBootStateFile(heap));
  return block.get() && FindEntry(block.get(), volume_guid) >= 0 ? 1 : 0;
}

// Picks the route by the file system mounted now. 1 means that the driver zeroed the file; the
// deletion route returns 0 even when it succeeds.
DWORD ClearBootStateFile(WCHAR system_drive_letter) {
  WCHAR path[kPathUnits] = {};
  GetBootStateFilePath(path, sizeof path);
  const WCHAR letter = system_drive_letter >= u'a' && system_drive_letter <= u'z'
                           ? static_cast<WCHAR>(system_drive_letter - u'a' + u'A')
                           : system_drive_letter;
  const WCHAR root[] = {letter, u':', u'\\', 0};
  WCHAR file_system[MAX_PATH + 1] = {};
  const bool known =
      GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, file_system, MAX_PATH + 1) != FALSE;
  // If the file system cannot be found out, the normal route is taken, which needs nothing from
  // the driver.
  if (!known || _wcsicmp(file_system, u"OstrelFS") != 0) return ClearOnNormalMount(letter, path);
  return ClearThroughDriver(letter, path);
}

DWORD GetBootStateEntryCount(HANDLE heap) {
  CHeapBlock block(heap, ReadBootStateFile(heap));
  return block.get() ? Header(block.get())->EntryCount : 0;
}
