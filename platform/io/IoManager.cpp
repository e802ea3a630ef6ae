// The object namespace, file objects and request dispatch of the I/O
// manager (see IoManager.h). Volumes come from the prefix's dosdevices/.
#include "platform/io/IoManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iterator>
#include <map>

#include "platform/fs/FsInternal.h"
#include "platform/io/Names.h"
#include "win/prefix.h"
#include "win/text.h"

namespace win::io {

// Turns NT names into devices and opens files on them, using one process-wide table of devices,
// links and volumes that is refreshed from the drive-letter folder before a look-up by name. An
// open finds its device, has a file system mounted if the device is a volume without one, and
// sends the create request to the device that results. Successful opens are counted on the volume;
// closing a handle sends cleanup and close, and the last one lets the mount go. The table lock,
// the hook lock and a volume's mount lock are not nested in one another here, and the hooks are
// called with none of them held.
std::shared_ptr<IDriver> VolumeDriverInstance();  // PlatformFileSystem.cpp

namespace {

// Used under `lock`. A volume shows up by letter in `volumes`, by name in `devices` and as the
// target of two entries in `links`; ScanVolumes keeps the three in step.
struct Namespace {
  std::mutex lock;
  std::map<std::u16string, DevicePtr> devices;             // upcased "\Device\X" -> device
  std::map<std::u16string, std::u16string> links;          // upcased "\GLOBAL??\X" -> target
  std::map<char, VolumeDevicePtr> volumes;                 // by letter
  std::vector<std::shared_ptr<IFileSystem>> file_systems;  // in registration order
  // What dosdevices/ looked like at the last scan, so that opens by name
  // skip scanning a folder that has not changed since.
  fs::detail::CFolderStamp scanned;
};

Namespace& Ns() {
  static Namespace* ns = new Namespace;  // never destroyed: handles may close during exit
  return *ns;
}

// A stable GUID for a volume: derived from where its image lives.
GUID GuidForImage(const std::filesystem::path& image) { return fs::ImageVolumeGuid(image); }

std::u16string GuidText(const GUID& g) {
  // The text is 36 characters of hex and dashes plus two braces, 38 in all, so it fits with its
  // terminator. The hex is lower case, which is why callers upcase it for use as a key.
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return FromUtf8(text);
}

// Brings the letters of dosdevices/ that name images or block devices into
// the namespace. Called with the namespace lock held.
void ScanVolumes(Namespace& ns) {
  std::map<char, VolumeDevicePtr> found;
  std::error_code ec;
  const auto folder = PrefixPath("dosdevices");
  if (ns.scanned.Unchanged(folder.string())) return;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // "c:" passes, "com1" and "c::" do not. The cast keeps isalpha defined for bytes above 0x7F,
    // and upcasing makes "c:" and "C:" one letter.
    if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0]))) continue;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    struct stat st;
    // stat follows links, so a link to a regular file or block device counts, while a folder drive
    // or a dangling link is left out.
    if (::stat(entry.path().c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) continue;
    std::filesystem::path image =
        std::filesystem::is_symlink(entry.path(), ec) ? std::filesystem::read_symlink(entry.path(), ec) : entry.path();
    // A relative link target is relative to the folder that holds the link, not to the current
    // directory of the process.
    if (image.is_relative()) image = folder / image;
    auto old = ns.volumes.find(letter);
    // The same letter with the same image path keeps its device object, and with it the mount, the
    // handle count and the mount lock that open files depend on.
    if (old != ns.volumes.end() && old->second->image == image) {
      found[letter] = old->second;
      continue;
    }
    // The number comes from the letter: 'C' - 'A' + 1 gives HarddiskVolume3. A letter thus has the
    // same device name at each scan, whatever other drives exist.
    auto device = std::make_shared<CVolumeDevice>(
        u"\\Device\\HarddiskVolume" + FromUtf8(std::to_string(letter - 'A' + 1)), VolumeDriverInstance());
    device->letter = letter;
    device->image = image;
    device->guid = GuidForImage(image);
    // A removable drive is one on USB, as the storage query reports it.
    for (const auto& drive : fs::ListDrives()) {
      if (drive.letter == letter && drive.type == DRIVE_REMOVABLE) {
        device->removable = true;
        device->bus = BusTypeUsb;
        device->characteristics = FILE_REMOVABLE_MEDIA;
      }
    }
    found[letter] = device;
  }
  // Old names must go before new ones are added: a letter that now names another image has a new
  // device under the same name, and erasing afterwards would remove the new entry. Files still
  // open on a dropped device keep it alive through their own pointers.
  for (auto& [letter, device] : ns.volumes) {
    if (found.count(letter) && found[letter] == device) continue;
    ns.devices.erase(Upcase(device->Name()));
    ns.links.erase(Upcase(std::u16string(u"\\GLOBAL??\\") + static_cast<char16_t>(letter) + u":"));
    ns.links.erase(Upcase(u"\\GLOBAL??\\Volume" + GuidText(device->guid)));
  }
  // Kept volumes are entered again too. Volumes with the same GUID share one Volume link, so when
  // one of them goes, this puts back the link that the loop above erased for both.
  for (auto& [letter, device] : found) {
    ns.devices[Upcase(device->Name())] = device;
    ns.links[Upcase(std::u16string(u"\\GLOBAL??\\") + static_cast<char16_t>(letter) + u":")] = device->Name();
    ns.links[Upcase(u"\\GLOBAL??\\Volume" + GuidText(device->guid))] = device->Name();
  }
  ns.volumes = std::move(found);
}

// "\??\" and "\DosDevices\" are the same folder as "\GLOBAL??\".
std::u16string CanonicalPrefix(std::u16string_view name) {
  for (std::u16string_view alias : {u"\\??\\", u"\\DosDevices\\", u"\\GLOBAL??\\"}) {
    if (name.size() >= alias.size() && EqualNoCase(name.substr(0, alias.size()), alias))
      return u"\\GLOBAL??\\" + std::u16string(name.substr(alias.size()));
  }
  return std::u16string(name);
}

}  // namespace

// The state changes and the waiters wake under the same dispatcher lock, so a waiter that tests
// the state under that lock cannot miss the change. Clearing the state wakes nobody.
void CFileObject::SetSignaled(bool value) {
  {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    signaled_ = value;
    if (value) WakeWaitersLocked(*this);
  }
}

// The results are stored before the callback runs, since it gets nothing but the request. This is
// for requests answered with STATUS_PENDING; CallDriver runs the callback for the others, and
// doing both would run it twice.
void CompleteRequest(const IrpPtr& irp, NTSTATUS status, ULONG_PTR information) {
  irp->status = status;
  irp->information = information;
  if (irp->on_complete) irp->on_complete(*irp);
}

// A driver that answers at once has its returned status stored here, while `information` is what
// it left in the request. After STATUS_PENDING the request must not be touched, as another thread
// may already be completing it.
NTSTATUS CallDriver(CDeviceObject& device, const IrpPtr& irp) {
  NTSTATUS status = device.Driver().Dispatch(device, irp);
  if (status != STATUS_PENDING) {
    irp->status = status;
    if (irp->on_complete) irp->on_complete(*irp);
  }
  return status;
}

void RegisterFileSystem(std::shared_ptr<IFileSystem> file_system) {
  // The platform's own are there first, so that any registered later, even
  // before the first open, is asked before them.
  EnsurePlatformFileSystems();
  auto& ns = Ns();
  std::lock_guard<std::mutex> guard(ns.lock);
  // The back of the list is asked first, because EnsureMounted walks it from the end.
  ns.file_systems.push_back(std::move(file_system));
}

void RegisterBaseFileSystem(std::shared_ptr<IFileSystem> file_system) {
  auto& ns = Ns();
  std::lock_guard<std::mutex> guard(ns.lock);
  // The front is asked last. EnsureMounted also leaves out the front entry when it offers a
  // dismounted volume again, so it counts on the platform's own being there.
  ns.file_systems.insert(ns.file_systems.begin(), std::move(file_system));
}

// Compares by pointer, and does nothing for one that is not registered. Volumes it has already
// mounted keep their device.
void UnregisterFileSystem(const std::shared_ptr<IFileSystem>& file_system) {
  auto& ns = Ns();
  std::lock_guard<std::mutex> guard(ns.lock);
  ns.file_systems.erase(std::remove(ns.file_systems.begin(), ns.file_systems.end(), file_system),
                        ns.file_systems.end());
}

// An existing link of that name is replaced. The target is stored as given and not checked;
// ResolveNameOnce brings it to the common prefix when it follows the link.
void CreateSymbolicLink(const std::u16string& link, const std::u16string& target) {
  auto& ns = Ns();
  std::lock_guard<std::mutex> guard(ns.lock);
  ns.links[Upcase(CanonicalPrefix(link))] = target;
}

void DeleteSymbolicLink(const std::u16string& link) {
  auto& ns = Ns();
  std::lock_guard<std::mutex> guard(ns.lock);
  ns.links.erase(Upcase(CanonicalPrefix(link)));
}

void RegisterDevice(const DevicePtr& device) {
  auto& ns = Ns();
  std::lock_guard<std::mutex> guard(ns.lock);
  ns.devices[Upcase(device->Name())] = device;
}

void UnregisterDevice(const DevicePtr& device) {
  auto& ns = Ns();
  std::lock_guard<std::mutex> guard(ns.lock);
  ns.devices.erase(Upcase(device->Name()));
}

std::u16string Win32ToNtName(std::u16string_view path) {
  if (path.size() >= 4 && path[0] == u'\\' && path[1] == u'\\' && (path[2] == u'.' || path[2] == u'?') &&
      path[3] == u'\\')
    return u"\\??\\" + std::u16string(path.substr(4));
  if (path.size() >= 2 && path[1] == u':') return u"\\??\\" + std::u16string(path);
  return std::u16string(path);
}

namespace {

// Guards both hook variables. Callers copy a hook under it and run the copy after letting go, so a
// hook may itself open files or set hooks.
std::mutex g_hook_lock;
MissingDeviceHook g_missing_device_hook;
FirstMountHook g_first_mount_hook;
std::atomic<bool> g_first_mount_seen{false};

NTSTATUS ResolveNameOnce(std::u16string_view name_in, DevicePtr* device, std::u16string* rest) {
  auto& ns = Ns();
  std::lock_guard<std::mutex> guard(ns.lock);
  ScanVolumes(ns);
  std::u16string name = CanonicalPrefix(name_in);
  // The bound ends links that lead back to each other, which would otherwise loop forever with the
  // namespace lock held.
  for (int depth = 0; depth < 16; ++depth) {
    // The object is the name up to the component after the folder.
    const std::size_t folder_end = name.find(u'\\', 1);
    // A name such as "\Device" has no second backslash and so names no object inside a folder.
    if (folder_end == std::u16string::npos) return STATUS_OBJECT_NAME_INVALID;
    // When the object is the last component, find gives npos; min makes that the length of the
    // name, so the remainder is empty.
    const std::size_t end = std::min(name.find(u'\\', folder_end + 1), name.size());
    const std::u16string object = Upcase(name.substr(0, end));
    const std::u16string remainder = name.substr(end);
    if (auto link = ns.links.find(object); link != ns.links.end()) {
      name = CanonicalPrefix(link->second + remainder);
      continue;
    }
    if (auto dev = ns.devices.find(object); dev != ns.devices.end()) {
      *device = dev->second;
      *rest = remainder;
      return STATUS_SUCCESS;
    }
    // `object` is upcased, so the folder is compared in capitals. An unknown object in a known
    // folder is a missing name; anything else is a missing path.
    return object.rfind(u"\\GLOBAL??\\", 0) == 0 || object.rfind(u"\\DEVICE\\", 0) == 0 ? STATUS_OBJECT_NAME_NOT_FOUND
                                                                                        : STATUS_OBJECT_PATH_NOT_FOUND;
  }
  return STATUS_OBJECT_NAME_INVALID;
}

}  // namespace

void SetMissingDeviceHook(MissingDeviceHook hook) {
  std::lock_guard<std::mutex> guard(g_hook_lock);
  g_missing_device_hook = std::move(hook);
}

void SetFirstMountHook(FirstMountHook hook) {
  std::lock_guard<std::mutex> guard(g_hook_lock);
  g_first_mount_hook = std::move(hook);
}

NTSTATUS LookUpName(std::u16string_view name, DevicePtr* device, std::u16string* rest) {
  return ResolveNameOnce(name, device, rest);
}

NTSTATUS ResolveName(std::u16string_view name, DevicePtr* device, std::u16string* rest) {
  NTSTATUS status = ResolveNameOnce(name, device, rest);
  // Success and malformed names return at once; a driver loaded by the hook could not change
  // either.
  if (status != STATUS_OBJECT_NAME_NOT_FOUND && status != STATUS_OBJECT_PATH_NOT_FOUND) return status;
  MissingDeviceHook hook;
  {
    std::lock_guard<std::mutex> guard(g_hook_lock);
    hook = g_missing_device_hook;
  }
  // The hook runs without the namespace lock: a driver it loads creates its
  // devices and links through this module.
  if (hook && hook(name)) status = ResolveNameOnce(name, device, rest);
  return status;
}

// The list is in letter order, as the map is. Its pointers stay valid after the lock is released,
// even if a later scan drops a volume.
std::vector<VolumeDevicePtr> Volumes() {
  auto& ns = Ns();
  std::lock_guard<std::mutex> guard(ns.lock);
  ScanVolumes(ns);
  std::vector<VolumeDevicePtr> list;
  for (auto& [letter, device] : ns.volumes) list.push_back(device);
  return list;
}

// Takes either case, since the stored letters are capitals. A letter that names a folder gives
// nullptr, as it has no volume.
VolumeDevicePtr VolumeForLetter(char letter) {
  for (auto& v : Volumes())
    if (v->letter == std::toupper(static_cast<unsigned char>(letter))) return v;
  return nullptr;
}

// Reads the folder anew without the namespace and without checking what the target is, so folder
// drives and dangling links are listed too. The target is built as in ScanVolumes, so an image
// drive gets the same GUID here as its volume.
std::vector<DriveLetter> DriveLetters() {
  std::vector<DriveLetter> letters;
  std::error_code ec;
  const auto folder = PrefixPath("dosdevices");
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0]))) continue;
    std::filesystem::path target =
        std::filesystem::is_symlink(entry.path(), ec) ? std::filesystem::read_symlink(entry.path(), ec) : entry.path();
    if (target.is_relative()) target = folder / target;
    letters.push_back(
        {static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))), target, GuidForImage(target)});
  }
  // Directory iteration has no set order.
  std::sort(letters.begin(), letters.end(), [](const auto& a, const auto& b) { return a.letter < b.letter; });
  return letters;
}

std::u16string VolumeGuidName(const GUID& guid) { return u"\\\\?\\Volume" + GuidText(guid) + u"\\"; }

namespace {

// Mounts a file system on the volume when none has it.
NTSTATUS EnsureMounted(const VolumeDevicePtr& volume, bool volume_open, DevicePtr* fs_device) {
  EnsurePlatformFileSystems();
  // Marked before the hook runs: a mount the hook itself asks for goes on
  // without it.
  if (!g_first_mount_seen.exchange(true)) {
    FirstMountHook hook;
    {
      std::lock_guard<std::mutex> guard(g_hook_lock);
      hook = g_first_mount_hook;
    }
    if (hook) hook();
  }
  // Works on a copy so that Mount runs without the namespace lock and may use the namespace
  // itself. The copied pointers keep a file system alive if it is unregistered meanwhile.
  std::vector<std::shared_ptr<IFileSystem>> file_systems;
  {
    auto& ns = Ns();
    std::lock_guard<std::mutex> guard(ns.lock);
    file_systems = ns.file_systems;
  }
  // Held across the Mount calls, so that two first opens cannot both mount the volume. The mutex
  // is not recursive: a Mount must not open the same volume through this module.
  std::lock_guard<std::mutex> guard(volume->mount_lock);
  if (volume->mounted && volume->offer_after_dismount) {
    // The handles of the dismounted file system keep their device; new
    // opens go to a registered file system that takes the volume now.
    volume->offer_after_dismount = false;
    volume->mounting_for_volume_open = volume_open;
    // Stops short of the front entry: from [own, a, b] it asks b, then a. A failure of any kind
    // just moves on, since the present mount remains if nobody takes the volume.
    for (auto it = file_systems.rbegin(); it != file_systems.rend() && std::next(it) != file_systems.rend(); ++it) {
      DevicePtr device;
      if (NT_SUCCESS((*it)->Mount(volume, &device))) {
        volume->mounted = device;
        break;
      }
    }
  }
  if (!volume->mounted) {
    // This is the answer if no file system is registered.
    NTSTATUS status = STATUS_UNRECOGNIZED_VOLUME;
    volume->mounting_for_volume_open = volume_open;
    for (auto it = file_systems.rbegin(); it != file_systems.rend(); ++it) {
      DevicePtr device;
      status = (*it)->Mount(volume, &device);
      if (NT_SUCCESS(status)) {
        volume->mounted = device;
        break;
      }
      // Only "not my kind" passes the volume to the next file system. Any other failure ends the
      // search and goes back to the opener.
      if (status != STATUS_UNRECOGNIZED_VOLUME) return status;
    }
    if (!volume->mounted) return status;
  }
  *fs_device = volume->mounted;
  return STATUS_SUCCESS;
}

}  // namespace

void CFileObject::OnHandleClosed() {
  // The device is cleared at the end, so a second call does nothing.
  if (!device) return;
  auto self = std::static_pointer_cast<CFileObject>(shared_from_this());
  // Cleanup goes before close, each as a request of its own, and both must go out while `device`
  // and `context` are still set. Their statuses are not used, as the handle closes either way.
  for (EIrpMajor major : {EIrpMajor::kCleanup, EIrpMajor::kClose}) {
    auto irp = std::make_shared<CIrp>();
    irp->major = major;
    irp->file = self;
    CallDriver(*device, irp);
  }
  if (volume) {
    // The last handle lets go of the file system and so of the image.
    std::lock_guard<std::mutex> guard(volume->mount_lock);
    // The test for zero keeps the unsigned count from wrapping. At zero the mount is dropped, and
    // the next open mounts afresh.
    if (volume->open_handles > 0 && --volume->open_handles == 0) volume->mounted.reset();
  }
  // Comes after the mount lock is released: this may be the last reference to the file system's
  // device, which is then destroyed outside that lock.
  device.reset();
  context.reset();
}

namespace {

IrpPtr CreateIrp(ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options) {
  auto irp = std::make_shared<CIrp>();
  irp->major = EIrpMajor::kCreate;
  irp->access = access;
  irp->share = share;
  irp->disposition = disposition;
  irp->options = options;
  return irp;
}

// Sends the create request for `result` to `device` (through the file
// system mounted on it, for a volume).
NTSTATUS SendCreate(const std::shared_ptr<CFileObject>& result, const IrpPtr& irp, DevicePtr device, FilePtr* file,
                    ULONG_PTR* information) {
  // For a volume, the request goes to the device of the file system mounted on it now, not to the
  // device passed in.
  if (result->volume) {
    DevicePtr fs_device;
    NTSTATUS status = EnsureMounted(result->volume, result->is_volume_open, &fs_device);
    if (!NT_SUCCESS(status)) return status;
    device = fs_device;
  }
  // The file object must be filled in before the call, because the driver reaches it through the
  // request.
  result->device = device;
  result->access = irp->access;
  result->share = irp->share;
  result->options = irp->options;
  irp->file = result;
  NTSTATUS status = CallDriver(*device, irp);
  if (!NT_SUCCESS(status)) return status;
  // Only opens that succeeded are counted, matching the one decrement in OnHandleClosed. A failed
  // create leaves the mount in place for the next open.
  if (result->volume) {
    std::lock_guard<std::mutex> guard(result->volume->mount_lock);
    ++result->volume->open_handles;
  }
  if (information) *information = irp->information;
  *file = result;
  return status;
}

// The volume of `letter` when the namespace's last scan of dosdevices/
// found it naming `image` and "X:" still leads to it; nullptr otherwise.
VolumeDevicePtr KnownVolume(char letter, const std::filesystem::path& image) {
  // Uses the table as it stands, without a scan. Comparing the image catches a letter that has
  // since been pointed elsewhere.
  auto& ns = Ns();
  std::lock_guard<std::mutex> guard(ns.lock);
  auto volume = ns.volumes.find(letter);
  if (volume == ns.volumes.end() || volume->second->image != image) return nullptr;
  char16_t key[] = u"\\GLOBAL??\\?:";
  // Index 10 is the '?' just before the colon. The rest of the key is in capitals and the caller
  // passes a capital letter, so it matches the stored keys without Upcase.
  key[10] = static_cast<char16_t>(letter);
  auto link = ns.links.find(key);
  // A link that was replaced or deleted sends the caller back to the full look-up.
  if (link == ns.links.end() || link->second != volume->second->Name()) return nullptr;
  return volume->second;
}

}  // namespace

NTSTATUS OpenOnImageDrive(const std::filesystem::path& image, std::u16string_view path, ACCESS_MASK access, ULONG share,
                          ULONG disposition, ULONG options, FilePtr* file, ULONG_PTR* information) {
  VolumeDevicePtr volume;
  // The test against 0x80 keeps isalpha within its range and makes the later cast to char
  // lossless.
  if (path.size() >= 2 && path[1] == u':' && path[0] < 0x80 && std::isalpha(path[0]))
    volume = KnownVolume(static_cast<char>(std::toupper(path[0])), image);
  if (!volume)
    return OpenFile(u"\\??\\" + std::u16string(path), nullptr, access, share, disposition, options, file, information);
  // A file id needs an open file as its root; OpenFile refuses one on a volume name in the same
  // way.
  if (options & FILE_OPEN_BY_FILE_ID) return STATUS_INVALID_PARAMETER;
  auto result = std::make_shared<CFileObject>();
  result->volume = volume;
  // "C:\dir\a" leaves "\dir\a", while "C:" leaves nothing and opens the volume itself.
  result->path = std::u16string(path.substr(2));
  result->is_volume_open = result->path.empty();
  return SendCreate(result, CreateIrp(access, share, disposition, options), volume, file, information);
}

NTSTATUS OpenFile(std::u16string_view name, const FilePtr& root, ACCESS_MASK access, ULONG share, ULONG disposition,
                  ULONG options, FilePtr* file, ULONG_PTR* information) {
  auto result = std::make_shared<CFileObject>();
  auto irp = CreateIrp(access, share, disposition, options);
  DevicePtr device;
  if (root) {
    // Relative to an open file: a file id (with FILE_OPEN_BY_FILE_ID), a
    // stream ":name", or a path below a folder.
    if (!root->volume || !root->device) return STATUS_INVALID_HANDLE;
    // SendCreate replaces this with the volume's current mount, which can differ from the root's
    // device after a dismount.
    device = root->device;
    result->volume = root->volume;
    if (options & FILE_OPEN_BY_FILE_ID) {
      // The name holds the raw bytes of the id: four UTF-16 units, 8 bytes.
      if (name.size() * 2 != 8) return STATUS_INVALID_PARAMETER;
      // Points into the caller's memory, which must stay valid until the driver has answered.
      irp->in = name.data();
      irp->in_length = 8;
    } else if (!name.empty() && name[0] == u':') {
      if (root->is_volume_open) return STATUS_OBJECT_NAME_INVALID;
      // Keeps the file object alive as long as the stream's. With root path "\a.txt" and name
      // ":s", the stream is "s" and the path "\a.txt:s".
      result->stream_of = root;
      result->stream = std::u16string(name.substr(1));
      result->path = root->path + std::u16string(name);
    } else {
      // Adds a backslash only where one is missing: "\dir" and "a" give "\dir\a", the root folder
      // "\" gives "\a", and so does the empty path of a volume.
      result->path =
          root->path + (root->path.empty() || root->path.back() != u'\\' ? u"\\" : u"") + std::u16string(name);
    }
  } else {
    std::u16string rest;
    NTSTATUS status = ResolveName(name, &device, &rest);
    if (!NT_SUCCESS(status)) return status;
    if (auto volume = std::dynamic_pointer_cast<CVolumeDevice>(device)) {
      result->volume = volume;
      result->is_volume_open = rest.empty();
      result->path = rest;
      if (options & FILE_OPEN_BY_FILE_ID) return STATUS_INVALID_PARAMETER;
    } else {
      result->path = rest;
    }
  }
  return SendCreate(result, irp, device, file, information);
}

}  // namespace win::io
