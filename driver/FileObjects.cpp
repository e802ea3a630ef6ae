// Opens on a mounted volume: who may open what (only reads; the one
// writable file during a boot-time pass), the watch on programs started
// from the volume while the driver holds it, and the cleanup and close that
// undo an open and tear the volume down after its last file object.
#include <algorithm>
#include <cstring>
#include <string>

#include "driver/VolumeAccess.h"

namespace trevfs {
namespace {

constexpr ACCESS_MASK kWriteTypeAccess =
    0x50154;  // append, write EA, delete child, write attributes, delete, write DAC
// The Options field packs two values: the disposition in the top 8 bits and the create options in
// the low 24. For example, 0x01000040 splits into disposition 1, FILE_OPEN, and options 0x40,
// FILE_NON_DIRECTORY_FILE.
constexpr ULONG kCreateOptionsMask = 0x00FFFFFF;
constexpr ULONG kDirectoryAttribute = 0x10000000;  // the directory mark of a $FILE_NAME's attributes

ULONG DispositionOf(PIO_STACK_LOCATION location) { return location->Parameters.Create.Options >> 24; }
ULONG OptionsOf(PIO_STACK_LOCATION location) { return location->Parameters.Create.Options & kCreateOptionsMask; }

// Besides * and ?, the characters <, > and " count as wildcards, because Windows uses them for the
// DOS forms of star, question mark and dot.
bool HasWildcards(std::u16string_view name) {
  for (char16_t c : name)
    if (c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'"') return true;
  return false;
}

// Trims the name in place; notes a trailing backslash.
NTSTATUS CheckCreateName(UNICODE_STRING* name, ULONG kind, bool* trailing) {
  *trailing = false;
  // Recomputed on each call, since the trims below shorten name->Length. Length counts bytes, so
  // two make one unit.
  auto units = [&] { return name->Length / 2u; };
  // A doubled leading backslash shrinks to one, so \\a becomes \a; a third one makes the name
  // invalid.
  if (units() > 1 && name->Buffer[0] == u'\\' && name->Buffer[1] == u'\\') {
    if (units() > 2 && name->Buffer[2] == u'\\') return STATUS_OBJECT_NAME_INVALID;
    ++name->Buffer;
    name->Length -= 2;
  }
  if ((units() > 1 || (units() == 1 && kind == DirectoryKind)) && name->Buffer[units() - 1] == u'\\') {
    name->Length -= 2;
    *trailing = true;
  }
  const std::u16string_view text(name->Buffer, units());
  // A name without a related file object must be absolute, so it has to start with a backslash.
  if (kind == UnopenedKind || text.empty()) {
    if (!text.empty() && text[0] != u'\\') return STATUS_INVALID_PARAMETER;
    if (HasWildcards(text)) return STATUS_OBJECT_NAME_INVALID;
    return STATUS_SUCCESS;
  }
  // A relative name must not start with a backslash, and a volume object gives no directory to
  // search from.
  if (kind == VolumeKind || text[0] == u'\\') return STATUS_INVALID_PARAMETER;
  if (kind == FileKind) return STATUS_OBJECT_PATH_NOT_FOUND;
  if (HasWildcards(text)) return STATUS_OBJECT_NAME_INVALID;
  return STATUS_SUCCESS;
}

// Only FILE_OPEN and FILE_OPEN_IF get past CreateSteps, and neither creates anything here, so the
// result reported is an open of something that already existed.
void SetOpened(PIRP irp) { irp->IoStatus.Information = FILE_OPENED; }

NTSTATUS OpenVolumeObject(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location) {
  const ACCESS_MASK access = location->Parameters.Create.DesiredAccess;
  const ULONG share = location->Parameters.Create.ShareAccess;
  // The share state is only meaningful while a volume handle exists: the first handle sets it
  // afresh, later ones are checked against it and added in the same call. A sharing conflict
  // returns before any count has changed.
  if (volume->VolumeOpenHandles != 0) {
    if (NTSTATUS status = IoCheckShareAccess(access, share, location->FileObject, &volume->ShareAccess, TRUE);
        !NT_SUCCESS(status))
      return status;
  } else {
    IoSetShareAccess(access, share, location->FileObject, &volume->ShareAccess);
  }
  // Each open is counted twice over. CleanupOnVolume takes back the two handle counts when the
  // handle goes, CloseOnVolume the reference and open counts when the file object goes, so a new
  // count here needs its match there.
  ++volume->VolumeOpenHandles;
  ++volume->VolumeOpenReferences;
  ++volume->OpenCount;
  ++volume->HandleCount;
  BindFileObject(location->FileObject, VolumeKind, volume, nullptr, nullptr);
  SetOpened(irp);
  // Remembered for RestartForUnexpectedStart, which picks its message by this flag.
  if (DriverState.MountRequestThread == PsGetCurrentThread()) volume->VolumeFlags |= VolumeFlag::OpenedByRequester;
  return STATUS_SUCCESS;
}

// Counts an open of a block and binds the file object to it.
NTSTATUS OpenBlock(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location, ControlBlock* block, ULONG kind) {
  // Created before anything is counted, so a failure here leaves no counts to undo.
  OpenContext* open = nullptr;
  if (NTSTATUS status = CreateOpenContext(irp, block, kind, &open); !NT_SUCCESS(status)) return status;
  BindFileObject(location->FileObject, kind, volume, block, open);
  // The reference keeps the block alive until close, even after cleanup has taken the handle count
  // back.
  ++block->ReferenceCount;
  ++block->HandleCount;
  ++volume->OpenCount;
  ++volume->HandleCount;
  SetOpened(irp);
  return STATUS_SUCCESS;
}

NTSTATUS OpenRootDirectory(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location) {
  // The caller's reached pointer is still null on this path, so a refusal makes CreateOnVolume
  // release nothing.
  if (OptionsOf(location) & FILE_NON_DIRECTORY_FILE) return STATUS_FILE_IS_A_DIRECTORY;
  return OpenBlock(volume, irp, location, volume->RootDirectory, DirectoryKind);
}

// A file's block from its record: sizes, times and, for resident data, a
// copy of the data.
NTSTATUS BuildFileControlBlock(VolumeControlBlock* volume, DirectoryControlBlock* directory, DirectoryEntry* entry,
                               FileControlBlock** made) {
  // Keeps the low 32 bits of the reference as the record number; the NTFS sequence number in the
  // top 16 bits falls away.
  const auto number = static_cast<ULONG>(entry->FileReference);
  // The scratch state is shared by the whole volume, so what an earlier search left must be
  // cleared before this one is described.
  volume->Scratch = {};
  volume->Scratch.CurrentRecord = number;
  volume->Scratch.WantedType = kTypeData;
  volume->Scratch.WantedOrdinal = 0;
  // ReadFileRecord may replace this pointer with a cache slot on a hit, so the code below has to
  // read through record and not through ScratchRecord.
  PUCHAR record = volume->ScratchRecord;
  if (NTSTATUS status = ReadFileRecord(volume, number, true, &record); !NT_SUCCESS(status)) return status;
  AttributeQuery query{};
  AttributeInformation information{};
  NTSTATUS status = WalkAttributes(volume, record, &query, nullptr, nullptr, &information, nullptr);
  if (!NT_SUCCESS(status)) return status;
  PUCHAR copy = nullptr;
  // The attribute points into the scratch buffer or a cache slot, both of which a later record
  // read can overwrite, so the block needs its own copy of the data.
  if (query.ResidentAttribute && query.DataSize) {
    const UCHAR* attribute = query.ResidentAttribute;
    copy = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, static_cast<SIZE_T>(query.DataSize), kPoolTag));
    if (!copy) return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(copy, attribute + Get16(attribute + kAttrValueOffset), static_cast<std::size_t>(query.DataSize));
  }
  BlockFacts facts{};
  facts.CreationTime = information.CreationTime;
  facts.LastAccessTime = information.LastAccessTime;
  facts.LastWriteTime = information.LastWriteTime;
  facts.FileAttributes = information.FileAttributes;
  facts.AllocationSize = query.AllocatedSize;
  facts.FileSize = query.DataSize;
  facts.ValidDataLength = query.InitializedSize;
  // Offset 16 of an NTFS file record holds its sequence number, moved here to the high word:
  // sequence 5 becomes 0x00050000.
  facts.SequenceShifted = static_cast<ULONG>(Get16(record + 16)) << 16;
  status = CreateFileControlBlock(volume, directory, number, &entry->Name, facts, made);
  // The block takes over the copy only after it has been made; until then a failure has to free it
  // here.
  if (!NT_SUCCESS(status)) {
    if (copy) ExFreePoolWithTag(copy, kPoolTag);
    return status;
  }
  // An empty resident file has an attribute but no copy. It is still marked, so ResidentData does
  // not promise that ResidentCopy is non-null.
  if (copy || query.ResidentAttribute) {
    (*made)->ResidentCopy = copy;
    (*made)->BlockFlags |= ResidentData;
  }
  return STATUS_SUCCESS;
}

// Walks the upcased name from `start`; the block reached, or a status.
NTSTATUS WalkName(VolumeControlBlock* volume, DirectoryControlBlock* start, UNICODE_STRING name, ControlBlock** reached,
                  UNICODE_STRING* last) {
  ControlBlock* current = start;
  *reached = current;  // on failure: the deepest block the walk reached
  UNICODE_STRING rest = name;
  // Each turn takes one component: A\B\C gives A and leaves B\C. An empty name skips the loop and
  // yields the start directory itself.
  while (rest.Length) {
    UNICODE_STRING component, remaining;
    FsRtlDissectName(rest, &component, &remaining);
    if (component.Length == 0) return STATUS_OBJECT_NAME_INVALID;
    // The cast holds because the walk starts at a directory, and the check below refuses to go on
    // past an entry that is not one.
    auto* directory = static_cast<DirectoryControlBlock*>(current);
    DirectoryEntry* entry = FindDirectoryEntry(directory, std::u16string_view(component.Buffer, component.Length / 2u));
    *last = component;
    if (!entry) {
      // A missing AUTOCHK.EXE matters only in the System32 directory and after the boot pass is
      // complete. The literal is in capitals because the component arrives upcased.
      if (StateFlagsSet(BootPassComplete) && (directory->BlockFlags & System32Directory) &&
          std::u16string_view(component.Buffer, component.Length / 2u) == u"AUTOCHK.EXE") {
        LogPrintf("Trevfs: Autochk.exe not found.  Directly reboot from STATUS_OBJECT_NAME_NOT_FOUND.\r\n");
        RestartWithMessage(volume, kRestartAfterPassText, 10);
      }
      return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // In the $FILE_NAME layout four 8-byte times and two 8-byte sizes come before the attributes,
    // which gives 32 + 16 = 48.
    const bool is_directory = (Get32(entry->Times + 48) & (kDirectoryAttribute | FILE_ATTRIBUTE_DIRECTORY)) != 0;
    if (remaining.Length && !is_directory) return STATUS_OBJECT_PATH_NOT_FOUND;
    // A block is built the first time its entry is reached and kept there, so later opens share it
    // together with its counts.
    if (!entry->Block) {
      if (is_directory) {
        DirectoryControlBlock* made = nullptr;
        volume->Scratch = {};
        NTSTATUS status =
            BuildDirectoryBlock(volume, directory, static_cast<ULONG>(entry->FileReference), entry, &made);
        if (!NT_SUCCESS(status)) return status;
        entry->Block = made;
      } else {
        FileControlBlock* made = nullptr;
        NTSTATUS status = BuildFileControlBlock(volume, directory, entry, &made);
        if (!NT_SUCCESS(status)) return status;
        made->ParentEntry = entry;
        entry->Block = made;
      }
      // The builders received only the low 32 bits, so the full reference, sequence number
      // included, is stored here.
      entry->Block->FileReference = entry->FileReference;
    }
    // Moves on only once the block exists. If a build fails, reached still names the parent
    // directory, and ReleaseUnusedBlocks can start from there.
    current = entry->Block;
    *reached = current;
    rest = remaining;
  }
  return STATUS_SUCCESS;
}

// Drops the blocks a failed walk left without users, from `block` upwards.
void ReleaseUnusedBlocks(ControlBlock* block) {
  // Null when the open was refused before any walk began.
  if (!block) return;
  DirectoryControlBlock* directory = nullptr;
  if (block->NodeType == kFileNodeType) {
    if (block->ReferenceCount != 0) return;
    directory = block->Parent;
    DeleteFileControlBlock(static_cast<FileControlBlock*>(block));
  } else {
    directory = static_cast<DirectoryControlBlock*>(block);
  }
  // The root has no parent and so is never dropped. If \A\B\X fails at X and nothing else uses A
  // or B, B goes first, then A, whose child list has become empty.
  while (directory && directory->Parent && directory->ReferenceCount == 0 && IsListEmpty(&directory->Children))
    directory = DeleteDirectoryControlBlock(directory);
}

// The comparison is byte for byte against the upcased last component, so the entries of
// BlockedFiles must be upcased as well. The directory plays no part: a listed name is blocked
// wherever it lies.
bool IsBlockedName(PCUNICODE_STRING last) {
  for (ULONG i = 0; i < DriverState.BlockedFileCount; ++i) {
    const UNICODE_STRING& blocked = DriverState.BlockedFiles[i];
    if (blocked.Length == last->Length && std::memcmp(blocked.Buffer, last->Buffer, last->Length) == 0) return true;
  }
  return false;
}

// Uses the name as the caller gave it, not the upcased copy. Characters outside ASCII become
// question marks, and a missing name gives an empty string.
std::string NameForLog(PFILE_OBJECT file) {
  if (!file || !file->FileName.Buffer) return {};
  std::string text;
  for (ULONG i = 0; i < file->FileName.Length / 2u; ++i) {
    const WCHAR c = file->FileName.Buffer[i];
    text += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return text;
}

[[noreturn]] void RestartForUnexpectedStart(VolumeControlBlock* volume) {
  RestartWithMessage(
      volume, (volume->VolumeFlags & VolumeFlag::OpenedByRequester) ? kFailedShutdownText : kFailedStartText, 10);
}

// The program-start watch of a boot-mounted volume.
NTSTATUS WatchProgramStart(VolumeControlBlock* volume, ControlBlock* block, PFILE_OBJECT file) {
  // The order decides the outcome: a requested reboot comes first, then an expected chkdsk hides
  // the image as not found, then a completed pass restarts. Whatever is left counts as an
  // unexpected start, so this branch never reports success.
  if (block->BlockFlags & AutochkImage) {
    if (StateFlagsSet(RebootRequested)) RestartNow(volume);
    if (volume->VolumeFlags & VolumeFlag::ChkdskExpected) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (StateFlagsSet(BootPassComplete)) RestartWithMessage(volume, kRestartText, 10);
    RestartForUnexpectedStart(volume);
  }
  if ((block->BlockFlags & ExecutableName) &&
      !(block->BlockFlags & (SmssImage | BootProgramImage | BootMoveProgramImage))) {
    const std::string name = NameForLog(file);
    LogPrintf("Trevfs: Unexpected open of .exe file '%.*S'.\r\n", static_cast<int>(name.size()), name.c_str());
    RestartForUnexpectedStart(volume);
  }
  return STATUS_SUCCESS;
}

NTSTATUS OpenByName(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location, DirectoryControlBlock* start,
                    UNICODE_STRING name, bool trailing, ControlBlock** reached) {
  // An upcased copy, one leading backslash dropped.
  UNICODE_STRING upcased{0, 0, nullptr};
  // A private copy is needed because the name's buffer belongs to the file object and must keep
  // its spelling, while the lookups compare upcased text.
  upcased.Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, name.Length + 2u, kPoolTag));
  if (!upcased.Buffer) return STATUS_INSUFFICIENT_RESOURCES;
  // Frees the copy on every return below. The component in last points into that buffer, so it
  // must not be used after this method ends.
  struct Free {
    PWSTR buffer;
    ~Free() { ExFreePoolWithTag(buffer, kPoolTag); }
  } free_upcased{upcased.Buffer};
  upcased.MaximumLength = static_cast<USHORT>(name.Length + 2);
  upcased.Length = name.Length;
  for (ULONG i = 0; i < name.Length / 2u; ++i) {
    upcased.Buffer[i] = UpcaseName(volume, name.Buffer[i]);
  }
  UNICODE_STRING walk = upcased;
  // Only walk moves forward; the guard keeps the address that was allocated.
  if (walk.Length && walk.Buffer[0] == u'\\') {
    ++walk.Buffer;
    walk.Length -= 2;
  }
  UNICODE_STRING last{};
  NTSTATUS status = WalkName(volume, start, walk, reached, &last);
  if (!NT_SUCCESS(status)) return status;
  ControlBlock* block = *reached;
  const ULONG options = OptionsOf(location);
  ULONG kind;
  if (block->NodeType != kFileNodeType) {
    if (options & FILE_NON_DIRECTORY_FILE) return STATUS_FILE_IS_A_DIRECTORY;
    kind = DirectoryKind;
  } else {
    if (trailing || (options & FILE_DIRECTORY_FILE)) return STATUS_NOT_A_DIRECTORY;
    kind = FileKind;
  }
  const bool at_boot = (volume->VolumeFlags & VolumeFlag::MountedAtBoot) != 0;
  // Tested before the access check, so a blocked name looks missing even to a caller asking for
  // write access, and CreateOnVolume does not report it as an illegal open.
  if (at_boot && IsBlockedName(&last)) {
    const std::string shown = NameForLog(location->FileObject);
    LogPrintf("Trevfs: Failing open of blocked file '%.*S'.\r\n", static_cast<int>(shown.size()), shown.c_str());
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  const ACCESS_MASK access = location->Parameters.Create.DesiredAccess;
  if (!(block->BlockFlags & WritableFile) && (access & kWriteTypeAccess)) return STATUS_MEDIA_WRITE_PROTECTED;
  // The watch comes last because it can restart the machine; an open already refused above must
  // not get that far.
  if (at_boot && (access & FILE_EXECUTE)) {
    if (NTSTATUS watched = WatchProgramStart(volume, block, location->FileObject); !NT_SUCCESS(watched)) return watched;
  }
  return OpenBlock(volume, irp, location, block, kind);
}

NTSTATUS CreateSteps(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location, ControlBlock** reached) {
  const bool at_boot = (volume->VolumeFlags & VolumeFlag::MountedAtBoot) != 0;
  // A volume that was not mounted at boot can be opened only by the thread that requested the
  // mount.
  if (!at_boot && DriverState.MountRequestThread != PsGetCurrentThread()) return STATUS_ACCESS_DENIED;
  if ((location->Flags & (SL_OPEN_PAGING_FILE | SL_OPEN_TARGET_DIRECTORY)) || location->Parameters.Create.EaLength)
    return STATUS_ACCESS_DENIED;
  const ULONG disposition = DispositionOf(location);
  if (disposition != FILE_OPEN && disposition != FILE_OPEN_IF) return STATUS_MEDIA_WRITE_PROTECTED;
  if (OptionsOf(location) & FILE_OPEN_BY_FILE_ID) return STATUS_INVALID_PARAMETER;

  PFILE_OBJECT file = location->FileObject;
  ULONG kind = UnopenedKind;
  DirectoryControlBlock* start = volume->RootDirectory;
  if (file->RelatedFileObject) {
    VolumeControlBlock* related_volume = volume;
    ControlBlock* related = nullptr;
    OpenContext* open = nullptr;
    kind = DecodeFileObject(file->RelatedFileObject, &related_volume, &related, &open);
    // A related file object of no open of this file system gives no place
    // to start from.
    if (kind == UnopenedKind || related_volume != volume) return STATUS_INVALID_PARAMETER;
    // With a volume or file as the related object start stays at the root, but CheckCreateName
    // then passes no name except an empty one.
    if (kind == DirectoryKind) start = static_cast<DirectoryControlBlock*>(related);
  }
  // Copies the descriptor but not the characters, so trimming changes neither the pointer nor the
  // length in the file object.
  UNICODE_STRING name = file->FileName;
  bool trailing = false;
  if (NTSTATUS status = CheckCreateName(&name, kind, &trailing); !NT_SUCCESS(status)) return status;
  if (name.Length == 0) return OpenVolumeObject(volume, irp, location);
  if (name.Length == 2 && name.Buffer[0] == u'\\') return OpenRootDirectory(volume, irp, location);
  return OpenByName(volume, irp, location, start, name, trailing, reached);
}

}  // namespace

// The volume may be gone when this returns. In that case TearDownVolume has released the resource
// and cleared resource_held, so the caller must check that flag before releasing it.
NTSTATUS CreateOnVolume(VolumeControlBlock* volume, PIRP irp, PIO_STACK_LOCATION location, bool* resource_held) {
  ControlBlock* reached = nullptr;
  NTSTATUS status = CreateSteps(volume, irp, location, &reached);
  if (!NT_SUCCESS(status)) {
    if (status == STATUS_ACCESS_DENIED || status == STATUS_MEDIA_WRITE_PROTECTED) ReportIllegalOpen(irp, status);
    // A refusal can come after the walk has built blocks that nobody counted; they would stay in
    // memory if they were not dropped here.
    ReleaseUnusedBlocks(reached);
  }
  if ((volume->VolumeFlags & VolumeFlag::TearDownOnLastClose) && !(volume->VolumeFlags & VolumeFlag::MountedAtBoot) &&
      volume->OpenCount == 0 && CanReleaseVpb(volume, 1))
    TearDownVolume(volume, resource_held);
  return status;
}

NTSTATUS CleanupOnVolume(VolumeControlBlock* volume, PIRP, PIO_STACK_LOCATION location) {
  PFILE_OBJECT file = location->FileObject;
  VolumeControlBlock* owner = volume;
  ControlBlock* block = nullptr;
  OpenContext* open = nullptr;
  const ULONG kind = DecodeFileObject(file, &owner, &block, &open);
  // A file object that was never bound to an open was never counted, so there is nothing to take
  // back.
  if (kind == UnopenedKind) return STATUS_SUCCESS;
  if (kind == VolumeKind) {
    IoRemoveShareAccess(file, &volume->ShareAccess);
    --volume->VolumeOpenHandles;
    --volume->HandleCount;
    // A lock ends with the cleanup of any volume handle.
    volume->VolumeFlags &= ~VolumeFlag::Locked;
  } else {
    --block->HandleCount;
    --volume->HandleCount;
    if (open) {
      if (open->Marked & 1) {
        // The mark ends with the handle that made it.
        if (block->MarkedLinks.Flink) RemoveEntryList(&block->MarkedLinks);
        block->MarkedLinks = {};
        open->Marked &= ~1u;
      }
      DeleteOpenContext(open);
      // The context has just been deleted, and the file object lives on until close, so its
      // pointer must not remain.
      file->FsContext2 = nullptr;
    }
  }
  file->Flags |= FO_CLEANUP_COMPLETE;
  return STATUS_SUCCESS;
}

NTSTATUS CloseOnVolume(VolumeControlBlock* volume, PIRP, PIO_STACK_LOCATION location, bool* resource_held) {
  PFILE_OBJECT file = location->FileObject;
  VolumeControlBlock* owner = volume;
  ControlBlock* block = nullptr;
  OpenContext* open = nullptr;
  const ULONG kind = DecodeFileObject(file, &owner, &block, &open);
  if (kind == UnopenedKind) return STATUS_SUCCESS;
  if (kind == VolumeKind) {
    --volume->VolumeOpenReferences;
    --volume->OpenCount;
  } else {
    --block->ReferenceCount;
    --volume->OpenCount;
    // Cleared before the block can be deleted below, so the file object does not keep a stale
    // pointer.
    file->FsContext = nullptr;
    // A directory that still has children stays even without references; closing its last child
    // climbs up and removes it. The root block stays as long as the volume does.
    if (block != volume->RootDirectory && block->ReferenceCount == 0) {
      DirectoryControlBlock* parent = nullptr;
      if (block->NodeType == kFileNodeType) {
        parent = block->Parent;
        DeleteFileControlBlock(static_cast<FileControlBlock*>(block));
      } else if (IsListEmpty(&static_cast<DirectoryControlBlock*>(block)->Children)) {
        parent = DeleteDirectoryControlBlock(static_cast<DirectoryControlBlock*>(block));
      }
      while (parent && parent->Parent && parent->ReferenceCount == 0 && IsListEmpty(&parent->Children))
        parent = DeleteDirectoryControlBlock(parent);
    }
  }
  if (kind == VolumeKind) file->FsContext = nullptr;
  // A volume mounted at boot must also have been dismounted; having no open files is not enough to
  // tear it down.
  if ((volume->VolumeFlags & VolumeFlag::TearDownOnLastClose) && volume->OpenCount == 0 &&
      (!(volume->VolumeFlags & VolumeFlag::MountedAtBoot) || (volume->VolumeFlags & VolumeFlag::Dismounted)) &&
      CanReleaseVpb(volume, 0))
    TearDownVolume(volume, resource_held);
  return STATUS_SUCCESS;
}

void TearDownVolume(VolumeControlBlock* volume, bool* resource_held) {
  // Read first, because the volume block is already gone when the device is deleted at the end.
  PDEVICE_OBJECT device = volume->VolumeDevice;
  // The resource is part of the volume block, so it has to be released before that block is
  // deleted.
  if (*resource_held) {
    ExReleaseResourceLite(&volume->Resource);
    *resource_held = false;
  }
  // The VPB is detached only while it still points to this device, so one that now names another
  // device is left alone.
  if (volume->Vpb && volume->Vpb->DeviceObject == device) {
    volume->Vpb->DeviceObject = nullptr;
    volume->Vpb->Flags &= ~VPB_MOUNTED;
  }
  DeleteVolumeControlBlock(volume);
  if (device) IoDeleteDevice(device);
}

}  // namespace trevfs
