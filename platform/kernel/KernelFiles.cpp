// File objects: the FILE_OBJECT that stands for a handle's file (a file of a
// driver's device, of the platform's image volumes, or of a folder drive),
// references by handle with the access check of the caller's mode, and the
// Zw… file calls, which are the native calls made in kernel mode.
#include <algorithm>
#include <map>

#include "platform/core/CaseFold.h"
#include "platform/fs/FsInternal.h"
#include "platform/kernel/KernelInternal.h"
#include "win/text.h"

namespace win::kernel {
namespace {

struct CFiles {
  std::mutex lock;
  std::map<KObject*, std::unique_ptr<CFileRecord>> records;
  std::map<PFILE_OBJECT, CFileRecord*> by_file;
};
CFiles& Files() {
  static CFiles* files = new CFiles;
  return *files;
}

// The kernel's event objects behind handles (ZwOpenEvent).
class CEventHandle : public KObject {
 public:
  explicit CEventHandle(PKEVENT event) : event(event) {}
  const char* TypeName() const override { return "Event"; }
  PKEVENT event;
};

constexpr DWORD kFileFlagOverlapped = 0x40000000;
constexpr DWORD kFileFlagNoBuffering = 0x20000000;

// What a handle object grants and how it was opened.
void DescribeObject(const std::shared_ptr<KObject>& object, ACCESS_MASK* granted, ULONG* flags, PDEVICE_OBJECT* device,
                    PVPB* vpb, std::u16string* name) {
  *granted = 0;
  *flags = 0;
  *device = PlatformFileDevice();
  *vpb = nullptr;
  if (auto file = std::dynamic_pointer_cast<io::CFileObject>(object)) {
    *granted = MapGenericFileAccess(file->access);
    if (file->options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) *flags |= FO_SYNCHRONOUS_IO;
    if (file->options & FILE_NO_INTERMEDIATE_BUFFERING) *flags |= FO_NO_INTERMEDIATE_BUFFERING;
    if (auto kernel_device = std::dynamic_pointer_cast<CKernelDevice>(file->device);
        kernel_device && kernel_device->object)
      *device = kernel_device->object;
    if (file->volume) *vpb = ForeignDeviceFor(file->volume)->Vpb;
    *name = file->path;
  } else if (auto host = std::dynamic_pointer_cast<fs::detail::CHostFile>(object)) {
    *granted = MapGenericFileAccess(host->access);
    if (!(host->flags & kFileFlagOverlapped)) *flags |= FO_SYNCHRONOUS_IO;
    if (host->flags & kFileFlagNoBuffering) *flags |= FO_NO_INTERMEDIATE_BUFFERING;
    *name = host->windows_path;
  }
}

void Prune(CFiles& files) {
  for (auto it = files.records.begin(); it != files.records.end();) {
    if (it->second->references == 0 && it->second->weak.expired()) {
      files.by_file.erase(&it->second->file);
      it = files.records.erase(it);
    } else {
      ++it;
    }
  }
}

CFileRecord* MakeRecord(CFiles& files, const std::shared_ptr<KObject>& object, PDEVICE_OBJECT device) {
  auto found = files.records.find(object.get());
  if (found != files.records.end() && found->second->weak.lock() == object) return found->second.get();
  if (found != files.records.end()) {
    files.by_file.erase(&found->second->file);
    files.records.erase(found);
  }
  Prune(files);
  auto record = std::make_unique<CFileRecord>();
  record->weak = object;
  ACCESS_MASK granted;
  ULONG flags;
  PDEVICE_OBJECT described_device;
  PVPB vpb;
  DescribeObject(object, &granted, &flags, &described_device, &vpb, &record->name);
  FILE_OBJECT& file = record->file;
  file.Type = 5;
  file.Size = sizeof(FILE_OBJECT);
  file.DeviceObject = device ? device : described_device;
  file.Vpb = vpb;
  file.Flags = flags;
  file.ReadAccess = (granted & FILE_READ_DATA) != 0;
  file.WriteAccess = (granted & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  file.DeleteAccess = (granted & DELETE) != 0;
  file.FileName.Buffer = record->name.data();
  file.FileName.Length = file.FileName.MaximumLength = static_cast<USHORT>(record->name.size() * 2);
  file.PlatformFile = object.get();
  CFileRecord* raw = record.get();
  files.by_file[&raw->file] = raw;
  files.records[object.get()] = std::move(record);
  return raw;
}

}  // namespace

ACCESS_MASK MapGenericFileAccess(ACCESS_MASK access) {
  ACCESS_MASK mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (access & (GENERIC_READ | GENERIC_ALL))
    mapped |= FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | READ_CONTROL | SYNCHRONIZE;
  if (access & (GENERIC_WRITE | GENERIC_ALL))
    mapped |= FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | READ_CONTROL | SYNCHRONIZE;
  if (access & (GENERIC_EXECUTE | GENERIC_ALL)) mapped |= FILE_EXECUTE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  if (access & GENERIC_ALL) mapped |= DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD;
  return mapped;
}

CFileRecord* FileRecordFor(const std::shared_ptr<KObject>& object, PDEVICE_OBJECT device) {
  auto& files = Files();
  std::lock_guard<std::mutex> guard(files.lock);
  return MakeRecord(files, object, device);
}

CFileRecord* RecordOfFileObject(PFILE_OBJECT file) {
  auto& files = Files();
  std::lock_guard<std::mutex> guard(files.lock);
  auto found = files.by_file.find(file);
  return found == files.by_file.end() ? nullptr : found->second;
}

PFILE_OBJECT FileObjectOf(PVOID platform_file) {
  auto& files = Files();
  std::lock_guard<std::mutex> guard(files.lock);
  auto found = files.records.find(static_cast<KObject*>(platform_file));
  return found == files.records.end() ? nullptr : &found->second->file;
}

}  // namespace win::kernel

using namespace win::kernel;

extern "C" {

namespace {
OBJECT_TYPE* FileTypeTag() {
  static char tag;
  return reinterpret_cast<OBJECT_TYPE*>(&tag);
}
OBJECT_TYPE* EventTypeTag() {
  static char tag;
  return reinterpret_cast<OBJECT_TYPE*>(&tag);
}
}  // namespace

POBJECT_TYPE IoFileObjectType = FileTypeTag();
POBJECT_TYPE ExEventObjectType = EventTypeTag();

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, KPROCESSOR_MODE mode,
                                   PVOID* object, PVOID) {
  *object = nullptr;
  std::shared_ptr<win::KObject> target = win::LookupHandle(handle);
  if (!target) return STATUS_INVALID_HANDLE;
  if (auto event = std::dynamic_pointer_cast<CEventHandle>(target)) {
    if (type && type != ExEventObjectType) return STATUS_OBJECT_TYPE_MISMATCH;
    *object = event->event;
    return STATUS_SUCCESS;
  }
  if (!std::dynamic_pointer_cast<win::fs::IFileObject>(target)) return STATUS_OBJECT_TYPE_MISMATCH;
  if (type && type != IoFileObjectType) return STATUS_OBJECT_TYPE_MISMATCH;
  auto& files = Files();
  std::lock_guard<std::mutex> guard(files.lock);
  CFileRecord* record = MakeRecord(files, target, nullptr);
  if (mode == UserMode) {
    ACCESS_MASK granted;
    ULONG flags;
    PDEVICE_OBJECT device;
    PVPB vpb;
    std::u16string name;
    DescribeObject(target, &granted, &flags, &device, &vpb, &name);
    if (MapGenericFileAccess(access) & ~granted) return STATUS_ACCESS_DENIED;
  }
  ++record->references;
  record->strong = target;
  *object = &record->file;
  return STATUS_SUCCESS;
}

void ObfReferenceObject(PVOID object) {
  auto& files = Files();
  std::lock_guard<std::mutex> guard(files.lock);
  auto found = files.by_file.find(static_cast<PFILE_OBJECT>(object));
  if (found == files.by_file.end()) return;
  ++found->second->references;
  if (!found->second->strong) found->second->strong = found->second->weak.lock();
}

void ObfDereferenceObject(PVOID object) {
  std::shared_ptr<win::KObject> last;  // released outside the lock
  auto& files = Files();
  std::lock_guard<std::mutex> guard(files.lock);
  auto found = files.by_file.find(static_cast<PFILE_OBJECT>(object));
  if (found == files.by_file.end()) return;
  if (found->second->references > 0 && --found->second->references == 0) last.swap(found->second->strong);
}

NTSTATUS ZwClose(HANDLE handle) { return ::CloseHandle(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE; }

NTSTATUS ZwCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK io_status,
                      PLARGE_INTEGER allocation_size, ULONG file_attributes, ULONG share, ULONG disposition,
                      ULONG options, PVOID ea, ULONG ea_length) {
  return NtCreateFile(file, access, attributes, io_status, allocation_size, file_attributes, share, disposition,
                      options, ea, ea_length);
}

NTSTATUS ZwReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context, PIO_STATUS_BLOCK io_status,
                    PVOID buffer, ULONG length, PLARGE_INTEGER offset, PULONG key) {
  return NtReadFile(file, event, apc, apc_context, io_status, buffer, length, offset, key);
}

NTSTATUS ZwWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context, PIO_STATUS_BLOCK io_status,
                     PVOID buffer, ULONG length, PLARGE_INTEGER offset, PULONG key) {
  return NtWriteFile(file, event, apc, apc_context, io_status, buffer, length, offset, key);
}

NTSTATUS ZwOpenEvent(PHANDLE event, ACCESS_MASK, POBJECT_ATTRIBUTES attributes) {
  if (!attributes || !attributes->ObjectName || !attributes->ObjectName->Buffer) return STATUS_OBJECT_NAME_INVALID;
  std::u16string name(attributes->ObjectName->Buffer, attributes->ObjectName->Length / 2);
  if (!win::core::EqualNoCase(name, u"\\Device\\VolumesSafeForWriteAccess")) return STATUS_OBJECT_NAME_NOT_FOUND;
  *event = win::InsertHandle(std::make_shared<CEventHandle>(SafeWriteEvent()));
  return STATUS_SUCCESS;
}

}  // extern "C"
