// The driver's own file system on real mkntfs images: a requested mount
// answers as "OstrelFS", files read through it equal ntfscat's, listings of
// every class hold fls's names, every write but the in-cluster rewrite of
// the writable file is refused, the trust checks refuse damaged images and
// leave them untouched, and a boot mount writes its state block to the MFT
// and its mirror with the right checksum, leaving a volume ntfsfix accepts.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "driver/VolumeAccess.h"
#include "driver/tests/DriverFixture.h"
#include "driver/tests/VolumeFixture.h"
#include "engine/volume/defragapi/include/DefragApi.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "platform/io/BlockDevice.h"
#include "tests/support/include/WriteKill.h"

namespace ntfs3g {
extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/types.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}
}  // namespace ntfs3g
#undef min
#undef max

using namespace trevfs;

namespace trevfstest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Only the text comes back. A test that needs the exit code calls RunCommand itself.
std::string Output(const std::string& command) { return ntfstest::RunCommand(command).output; }

Bytes FileBytes(const std::filesystem::path& path) { return ntfstest::ReadFileBytes(path); }

// sha256sum prints the file's name after the digest; cutting it off leaves a string that depends
// on the content alone.
std::string Hash(const std::filesystem::path& path) {
  return Output("sha256sum " + ntfstest::Quote(path) + " | cut -d' ' -f1");
}

// ntfscat's view of one file's unnamed data.
Bytes NtfsCat(const std::filesystem::path& image, const std::string& path, const std::filesystem::path& scratch) {
  // The output goes through a file, which keeps binary data as it is. The name is the same on each
  // call, so the bytes are read back before the next call can overwrite them.
  const auto out = scratch / "ntfscat.out";
  const std::string command =
      "ntfscat " + ntfstest::Quote(image) + " '" + path + "' > " + ntfstest::Quote(out) + " 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return FileBytes(out);
}

// Opening for both input and output keeps the rest of the image; opening for output alone would
// empty the file first.
void PatchImage(const std::filesystem::path& image, std::uint64_t offset, const Bytes& bytes) {
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The vector starts as zeros, so a part of the range past the image's end reads as zeros and the
// length stays the one asked for.
Bytes ReadImageAt(const std::filesystem::path& image, std::uint64_t offset, std::size_t length) {
  std::ifstream file(image, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  Bytes bytes(length);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
  return bytes;
}

// The facts of an image the checks below need, read from its boot sector.
struct Geometry {
  // Both sizes are in bytes, so the checks can add them to image offsets without converting.
  std::uint32_t cluster = 0;
  std::uint32_t record = 0;
  std::uint64_t mft = 0;     // byte offset of the MFT
  std::uint64_t mirror = 0;  // byte offset of the mirror
};
// Turns the boot sector's cluster numbers into byte offsets. With 8 sectors to a cluster,
// `cluster` is 512 * 8 = 4096, and an MFT at cluster 4 starts at byte 16,384. The factor 512 ties
// this to images with 512-byte sectors, as MakeBootImage() formats them.
Geometry GeometryOf(const std::filesystem::path& image) {
  const Bytes boot = ReadImageAt(image, 0, 512);
  Geometry g;
  g.cluster = 512u * boot[13];
  // The byte is signed: a positive value counts clusters, a negative one is a power of two in
  // bytes. 0xF6 is -10, so a record has 1 << 10 = 1024 bytes.
  const auto per_record = static_cast<signed char>(boot[0x40]);
  g.record = per_record > 0 ? per_record * g.cluster : 1u << -per_record;
  g.mft = Get64(&boot[0x30]) * g.cluster;
  g.mirror = Get64(&boot[0x38]) * g.cluster;
  return g;
}

// Changes bytes of an MFT record in the MFT (and, for the first four
// records, the mirror), outside the update-sequence places.
void PatchRecord(const std::filesystem::path& image, std::uint32_t record, std::uint32_t offset, const Bytes& bytes,
                 bool mirror_too) {
  const Geometry g = GeometryOf(image);
  // The offset is counted straight from the MFT's start without its run list, so it holds for
  // records in the MFT's first run. With 1024-byte records, record 3 starts 3072 bytes in.
  PatchImage(image, g.mft + std::uint64_t{record} * g.record + offset, bytes);
  if (mirror_too) PatchImage(image, g.mirror + std::uint64_t{record} * g.record + offset, bytes);
}

// The offset in a record (fix-ups applied in a copy) of its first attribute
// of `type`, or 0.
std::uint32_t AttributeOffset(const std::filesystem::path& image, std::uint32_t record, std::uint32_t type) {
  const Geometry g = GeometryOf(image);
  const Bytes bytes = ReadImageAt(image, g.mft + std::uint64_t{record} * g.record, g.record);
  // Starts at the first attribute's offset, kept at byte 20 of the record, and steps by the length
  // that follows each type. The loop's bound keeps both fields inside the record.
  for (std::uint32_t at = Get16(&bytes[20]); at + 8 < g.record;) {
    const std::uint32_t found = Get32(&bytes[at]);
    if (found == 0xFFFFFFFF) break;
    if (found == type) return at;
    at += Get32(&bytes[at + 4]);
  }
  // The record's header occupies offset 0, so no attribute can start there and 0 is free to mean
  // "not found".
  return 0;
}

// Two log restart pages of 4096 bytes with their update sequences, with the
// given in-use client list and flags, written over $LogFile's start.
void WriteRestartPages(const std::filesystem::path& image, std::uint16_t in_use, std::uint16_t flags) {
  Bytes page(4096, 0);
  std::memcpy(page.data(), "RSTR", 4);
  Put16(&page[4], 0x1E);
  // Nine entries: the update sequence number and one for each of the eight 512-byte sectors of the
  // page. From 0x1E they take 18 bytes and end at 0x30, right where the restart area begins.
  Put16(&page[6], 9);
  Put32(&page[16], 4096);
  Put32(&page[20], 4096);
  Put16(&page[24], 0x30);
  Put16(&page[26], 1);
  Put16(&page[28], 1);
  PUCHAR area = &page[0x30];
  Put16(area + 8, 1);        // clients
  Put16(area + 10, 0xFFFF);  // free list
  // 0xFFFF stands for an empty client list. The cases below use it for a clean log, and use 0 for
  // a client in use, which passes only together with flag value 2.
  Put16(area + 12, in_use);
  Put16(area + 14, flags);
  Put32(area + 16, 0x2C);
  Put16(area + 20, 0x40);
  Put16(area + 22, 0x30);
  Put64(area + 24, 0x10000);
  Put16(&page[0x1E], 1);
  // Saves the last two bytes of each sector in the array and then stamps the number 1 over them.
  // This has to come after the fields are filled in, or a later store could overwrite a stamp. For
  // sector 1 it moves bytes 510 and 511 to offset 0x20.
  for (int sector = 1; sector <= 8; ++sector) {
    std::memcpy(&page[0x1E + 2 * sector], &page[sector * 512 - 2], 2);
    Put16(&page[sector * 512 - 2], 1);
  }
  const auto log = ntfstest::Istat(image, 2);
  for (const auto& attribute : log) {
    if (attribute.type != 0x80 || attribute.clusters.empty()) continue;
    const Geometry g = GeometryOf(image);
    PatchImage(image, attribute.clusters[0] * g.cluster, page);
    // The second copy goes 4096 bytes after the first, which relies on the log's first two pages
    // lying next to each other on the volume.
    PatchImage(image, attribute.clusters[0] * g.cluster + 4096, page);
    return;
  }
  ADD_FAILURE() << "no $LogFile data";
}

// A small volume with what a boot-time pass touches: WINDOWS\BOOTSTAT.DAT
// (2048 bytes), WINDOWS\System32\SMSS.EXE, a preallocated boot log file
// WINDOWS\RuDizeLog (64 KiB, its record in `log_record`) and a few files.
std::filesystem::path MakeBootImage(const std::filesystem::path& dir, std::uint32_t* log_record = nullptr) {
  const auto image = dir / "boot.img";
  const std::string command = "truncate -s 16M " + ntfstest::Quote(image) + " && mkntfs -F -Q -s 512 -c 4096 -L BOOT " +
                              ntfstest::Quote(image) + " >/dev/null 2>&1";
  // Throws instead of recording a failure, because a test has nothing to work on without its
  // image.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("mkntfs");
  ntfs3g::ntfs_volume* volume = ntfs3g::ntfs_mount(image.c_str(), ntfs3g::NTFS_MNT_NONE);
  if (!volume) throw std::runtime_error("mount");
  auto create = [](ntfs3g::ntfs_inode* parent, const char* name, bool folder) {
    ntfs3g::ntfschar* chars = nullptr;
    // The conversion allocates the wide name because `chars` starts as null. It is freed as soon
    // as the file exists, before the result is looked at, so the failure path does not keep it.
    const int length = ntfs3g::ntfs_mbstoucs(name, &chars);
    ntfs3g::ntfs_inode* made =
        ntfs3g::ntfs_create(parent, 0, chars, static_cast<ntfs3g::u8>(length), folder ? S_IFDIR : S_IFREG);
    free(chars);
    if (!made) throw std::runtime_error(std::string("create ") + name);
    return made;
  };
  // Byte i is seed + i * 31, cut to 8 bits: seed 7 gives 7, 38, 69 and so on. The files differ in
  // their seeds, so content taken from a wrong file shows up in a comparison.
  auto fill = [](ntfs3g::ntfs_inode* file, std::size_t size, std::uint8_t seed) {
    ntfs3g::ntfs_attr* data = ntfs3g::ntfs_attr_open(file, ntfs3g::AT_DATA, ntfs3g::AT_UNNAMED, 0);
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31);
    ntfs3g::ntfs_attr_pwrite(data, 0, static_cast<std::int64_t>(size), bytes.data());
    ntfs3g::ntfs_attr_close(data);
  };
  ntfs3g::ntfs_inode* root = ntfs3g::ntfs_inode_open(volume, ntfs3g::FILE_root);
  ntfs3g::ntfs_inode* windows = create(root, "WINDOWS", true);
  ntfs3g::ntfs_inode* system32 = create(windows, "System32", true);
  ntfs3g::ntfs_inode* bootstat = create(windows, "bootstat.dat", false);
  fill(bootstat, 2048, 7);
  ntfs3g::ntfs_inode* smss = create(system32, "smss.exe", false);
  fill(smss, 9000, 3);
  ntfs3g::ntfs_inode* other = create(root, "notes.txt", false);
  // 5000 bytes take two 4096-byte clusters. The handle-request test moves exactly two and checks
  // where both ended up.
  fill(other, 5000, 11);
  ntfs3g::ntfs_inode* pagefile = create(root, "pagefile.sys", false);
  fill(pagefile, 4096, 13);
  ntfs3g::ntfs_inode_close(pagefile);
  ntfs3g::ntfs_inode* log = create(windows, "RuDizeLog", false);
  fill(log, 65536, 0);
  // The number is taken while the inode is still open; after the close below the pointer is no
  // longer valid.
  if (log_record) *log_record = static_cast<std::uint32_t>(log->mft_no);
  // Children are closed before their parent directories, and the root comes last, just before the
  // unmount.
  for (ntfs3g::ntfs_inode* node : {log, other, smss, bootstat, system32, windows, root}) ntfs3g::ntfs_inode_close(node);
  ntfs3g::ntfs_umount(volume, ntfs3g::FALSE);
  return image;
}

// Fixture for mounts of an image attached as drive M:. Attach() keeps the storage device in
// m_storage, and the other helpers work on that one. There are two ways to a mount: SendMount()
// builds the mount request itself, after ArmRequest() or a boot setup, while RequestMount() goes
// through the control device and lets an ordinary open trigger it. Mounted() reads the result from
// the device's volume parameter block. A volume mounted by SendMount() has no handle whose close
// would remove it, so ForgetVolume() does.
class MountTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    m_images = m_root / "images";
    std::filesystem::create_directories(m_images);
  }
  void TearDown() override {
    // The volume goes first, while the driver state that the base class takes down is still there.
    ForgetVolume();
    DriverTest::TearDown();
  }

  PDEVICE_OBJECT Attach(const std::filesystem::path& image) {
    // Attaching again replaces m_storage, so a volume on the earlier device should be forgotten
    // before this call.
    m_storage = AttachImage(m_root / "prefix", 'm', image);
    return m_storage;
  }

  // The open-volume request's record, as if this thread had just asked.
  void ArmRequest() {
    // Fills in the thread, time and device that the driver compares with an arriving mount.
    // m_storage must be attached by now. Tests shift single fields afterwards to make the request
    // too old or someone else's.
    DriverState.MountRequestThread = PsGetCurrentThread();
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    DriverState.MountRequestTime = now.QuadPart;
    DriverState.MountRequestDevice = m_storage;
  }

  // A mount request for the storage device, as the I/O manager sends it.
  NTSTATUS SendMount() {
    PIRP irp = IoAllocateIrp(DriverState.ControlDevice->StackSize, FALSE);
    irp->RequestorMode = KernelMode;
    // IoCallDriver makes the next stack location the current one, so the request's parameters
    // belong there.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
    next->MinorFunction = IRP_MN_MOUNT_VOLUME;
    next->Flags = SL_ALLOW_RAW_MOUNT;
    // A successful mount leaves the driver's volume device in this parameter block, where
    // Mounted() looks for it.
    next->Parameters.MountVolume.Vpb = m_storage->Vpb;
    next->Parameters.MountVolume.DeviceObject = m_storage;
    // The status block is a local, so this relies on the mount being completed by the time
    // IoCallDriver returns.
    IO_STATUS_BLOCK iosb{};
    irp->UserIosb = &iosb;
    return IoCallDriver(DriverState.ControlDevice, irp);
  }

  VolumeControlBlock* Mounted() {
    // Null both before an image is attached and while no device is mounted on it. The cast holds
    // only when the mounted device is the driver's own, so call this after a mount by the driver.
    PDEVICE_OBJECT device = m_storage ? m_storage->Vpb->DeviceObject : nullptr;
    return device ? static_cast<VolumeControlBlock*>(device->DeviceExtension) : nullptr;
  }

  // Takes away a volume mounted directly (no file object left on it).
  void ForgetVolume() {
    // Does nothing when no volume is mounted, so a test may call it and TearDown() may call it
    // again.
    if (VolumeControlBlock* volume = Mounted()) {
      bool held = false;
      TearDownVolume(volume, &held);
    }
  }

  // The open-volume request through the control device, then the open of
  // the volume that the driver mounts.
  HANDLE RequestMount(bool keep_mounted = false) {
    HANDLE first = CreateFileW(u"\\\\.\\M:", FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
    EXPECT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
    OpenVolumeRequest request{};
    request.VolumeHandle = reinterpret_cast<std::uintptr_t>(first);
    request.KeepMounted = keep_mounted ? 1 : 0;
    // The check value is worked out from the stamp of the current driver load, so it has to be
    // computed anew after each start.
    request.CheckValue = CheckValueFromLoadStamp(DriverState.LoadStamp);
    EXPECT_EQ(Control(IOCTL_TREVFS_OPEN_VOLUME_FOR_MOUNT, &request, sizeof request, nullptr, 0), 0u);
    // The first handle has to be closed before the second open. With it gone, the image's own file
    // system lets the volume go, and the open that follows brings the mount request the driver
    // waits for.
    CloseHandle(first);
    return CreateFileW(u"\\\\.\\M:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  }

  std::filesystem::path m_images;
  PDEVICE_OBJECT m_storage = nullptr;
};

// Widens each char to one unit, which is right for the ASCII names used here; names with other
// letters are written as wide literals instead.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string FileSystemName(HANDLE volume) {
  alignas(8) std::uint8_t buffer[64] = {};
  IO_STATUS_BLOCK iosb{};
  if (!NT_SUCCESS(NtQueryVolumeInformationFile(volume, &iosb, buffer, sizeof buffer, FileFsAttributeInformation)))
    return "";
  const auto* info = reinterpret_cast<const FILE_FS_ATTRIBUTE_INFORMATION*>(buffer);
  // The length counts bytes, so half of it is the number of characters. The eight letters of the
  // expected name take 16 bytes after a fixed part of 12, well inside the 64-byte buffer.
  return std::string(info->FileSystemName, info->FileSystemName + info->FileSystemNameLength / 2);
}

Bytes ReadThrough(const std::u16string& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  Bytes all;
  if (file == INVALID_HANDLE_VALUE) return all;
  // 50,000 is 12 * 4096 + 848, so the second read starts 848 bytes into a cluster.
  Bytes buffer(50000);  // not a multiple of any unit: reads start and end inside units
  for (;;) {
    DWORD done = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &done, nullptr)) {
      ADD_FAILURE() << "read " << GetLastError();
      break;
    }
    // The end of the file shows as a successful read of no bytes, not as an error.
    if (done == 0) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + done);
  }
  CloseHandle(file);
  return all;
}

// Every name a directory lists with one information class.
std::set<std::string> ListNames(const std::u16string& directory, FILE_INFORMATION_CLASS klass, ULONG buffer_size) {
  std::set<std::string> names;
  HANDLE handle = CreateFileW(directory.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  if (handle == INVALID_HANDLE_VALUE) return names;
  // Storage in 64-bit units makes the buffer 8-byte aligned, as the entries inside it are expected
  // to be.
  std::vector<std::uint64_t> storage(buffer_size / 8 + 1);
  auto* buffer = reinterpret_cast<std::uint8_t*>(storage.data());
  const std::map<int, std::pair<ULONG, ULONG>> layout = {
      // name length offset, name offset
      {FileDirectoryInformation, {60, 64}},        {FileFullDirectoryInformation, {60, 68}},
      {FileBothDirectoryInformation, {60, 94}},    {FileNamesInformation, {8, 12}},
      {FileIdBothDirectoryInformation, {60, 104}}, {FileIdFullDirectoryInformation, {60, 80}}};
  // A class that is not in the table throws here, so a new class needs its two offsets added above
  // first.
  const auto [length_at, name_at] = layout.at(klass);
  // Only the first call restarts the scan. Each later call goes on after the last entry returned,
  // until the driver says there are no more.
  for (bool restart = true;; restart = false) {
    IO_STATUS_BLOCK iosb{};
    const NTSTATUS status = NtQueryDirectoryFile(handle, nullptr, nullptr, nullptr, &iosb, buffer, buffer_size, klass,
                                                 FALSE, nullptr, restart);
    if (status == STATUS_NO_MORE_FILES || status == STATUS_NO_SUCH_FILE) break;
    EXPECT_EQ(status, STATUS_SUCCESS);
    // A warning such as a buffer overflow is no success either. Leaving the loop keeps a directory
    // that cannot advance from being asked forever.
    if (!NT_SUCCESS(status)) break;
    for (ULONG at = 0;;) {
      EXPECT_EQ(at % 8, 0u);
      const ULONG units = Get32(buffer + at + length_at) / 2;
      std::string name;
      for (ULONG i = 0; i < units; ++i) name += static_cast<char>(Get16(buffer + at + name_at + 2 * i));
      names.insert(name);
      // The distance to the next entry counts from the start of this one, and 0 marks the last
      // entry in the buffer.
      const ULONG next = Get32(buffer + at);
      if (next == 0) break;
      at += next;
    }
  }
  CloseHandle(handle);
  return names;
}

std::string Upper(std::string text) {
  // The cast to unsigned matters, since toupper is undefined for a negative char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(MountTest, RequestedMountServesFilesAndListings) {
  const auto image = m_images / "rich.img";
  const ntfstest::RichImage rich = ntfstest::BuildRichImage(image, 4096);
  setenv("CALVORIX_PREFIX", (m_root / "prefix").c_str(), 1);
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  ASSERT_NE(Attach(image), nullptr);
  HANDLE volume = RequestMount();
  ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(FileSystemName(volume), "OstrelFS");

  // Files, compressed, sparse and fragmented ones included.
  for (const char* name : {"frag0", "frag3", "bigfrag", "streams", "hard", "zdir/packed", "holes", "empty", "links"}) {
    std::string windows = name;
    for (char& c : windows)
      if (c == '/') c = '\\';
    // ntfscat reads the image while the driver has it mounted. The two can be compared because a
    // requested mount writes nothing.
    const Bytes through = ReadThrough(u"M:\\" + Wide(windows));
    EXPECT_EQ(through, NtfsCat(image, std::string("/") + name, m_images)) << name;
  }

  // Listings: every class, with a buffer that holds everything and with
  // one that holds only a few entries (the longest name, 200 characters,
  // fits); names are upcased.
  // fls names a file without unnamed data ($Secure) only with its streams.
  std::map<std::string, std::set<std::string>> expected;
  std::istringstream fls(Output("fls -f ntfs -r -p " + ntfstest::Quote(image)));
  for (std::string line; std::getline(fls, line);) {
    const auto tab = line.find(":\t");
    // Lines without the tab are no entries, and a star between spaces marks a deleted one.
    if (tab == std::string::npos || line.find(" * ") != std::string::npos) continue;
    std::string path = line.substr(tab + 2);
    // A stream is listed as its file's path, a colon and the stream's name. Cutting at the colon
    // leaves the file, and the set folds repeated lines into one.
    path = path.substr(0, path.find(':'));
    // fls makes this directory up for files without a parent; it does not exist on the volume.
    if (path.rfind("$OrphanFiles", 0) == 0) continue;
    const auto slash = path.rfind('/');
    // The part before the last slash picks the directory and the rest is the name: "zdir/packed"
    // puts "PACKED" into the set of "zdir", and a path without a slash belongs to the root.
    expected[slash == std::string::npos ? "" : path.substr(0, slash)].insert(
        Upper(slash == std::string::npos ? path : path.substr(slash + 1)));
  }
  expected[""].insert(".");  // the root's index holds its own entry
  for (const std::string directory : {"", "sub", "zdir"}) {
    const std::u16string path = u"M:\\" + Wide(directory);
    for (FILE_INFORMATION_CLASS klass :
         {FileDirectoryInformation, FileFullDirectoryInformation, FileBothDirectoryInformation, FileNamesInformation,
          FileIdBothDirectoryInformation, FileIdFullDirectoryInformation}) {
      // The longest name takes 400 bytes and the largest fixed part in the table 104, so 504 bytes
      // always fit in 1024, yet a directory with many entries needs several calls.
      for (ULONG size : {65536u, 1024u}) {
        EXPECT_EQ(ListNames(path, klass, size), expected[directory])
            << "'" << directory << "' class " << klass << " buffer " << size;
      }
    }
  }
  CloseHandle(volume);
  // Not asked to stay: the last close took the volume away.
  EXPECT_EQ(DriverState.VolumeList, nullptr);
  EXPECT_EQ(std::system(("ntfsfix -n " + ntfstest::Quote(image) + " >/dev/null 2>&1").c_str()), 0);
}

// Names compare by the volume's upcase table, beyond ASCII too: a file is
// found by a name that differs from its own only in a non-ASCII letter's case.
TEST_F(MountTest, NamesDifferingInANonAsciiLettersCaseFindTheSameFile) {
  const auto image = m_images / "rich.img";
  ntfstest::BuildRichImage(image, 4096);
  const auto content = m_images / "content";
  std::ofstream(content, std::ios::binary) << std::string(3000, 'Z');
  // The name is given in UTF-8 bytes, so the command runs under a UTF-8 locale; under a plain C
  // locale the two letters would not be read as such.
  ASSERT_EQ(ntfstest::RunCommand("LC_ALL=C.UTF-8 ntfscp -q " + ntfstest::Quote(image) + " " + ntfstest::Quote(content) +
                                 " '/\xc3\xa4rger-\xce\xb4.txt'")
                .exit_code,
            0);
  setenv("CALVORIX_PREFIX", (m_root / "prefix").c_str(), 1);
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  ASSERT_NE(Attach(image), nullptr);
  HANDLE volume = RequestMount();
  ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  // The first path spells the name as stored, the second with both non-ASCII letters and the rest
  // in upper case. Both have to give the 3000 bytes of 0x5A, the letter Z, written above.
  for (const std::u16string name : {u"M:\\\u00e4rger-\u03b4.txt", u"M:\\\u00c4RGER-\u0394.TXT"})
    EXPECT_EQ(ReadThrough(name), Bytes(3000, 0x5A));
  CloseHandle(volume);
}

// File information of an open file: the basic information gives the
// attributes as the volume holds them, none as 0; the network-open
// information stands in 0x80 (normal) for none.
TEST_F(MountTest, BasicInformationGivesNoAttributesAsZero) {
  const auto image = m_images / "rich.img";
  ntfstest::BuildRichImage(image, 4096);
  // Done before the image is attached, so the driver reads the changed record from the start.
  ntfstest::ClearNtfsAttributes(image, "frag1");
  setenv("CALVORIX_PREFIX", (m_root / "prefix").c_str(), 1);
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  ASSERT_NE(Attach(image), nullptr);
  HANDLE volume = RequestMount();
  ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  struct Case {
    const char16_t* path;
    FILE_INFORMATION_CLASS klass;
    ULONG length, attributesAt, attributes;
  };
  // The basic class holds four 8-byte times, so its attributes lie at 32 and the reply has 40
  // bytes. The network-open class adds two 8-byte sizes, which puts them at 48 of 56. frag0 has
  // the archive bit, 0x20, and shows that 0x80 appears only where there are no attributes.
  const Case cases[] = {
      {u"M:\\frag1", FileBasicInformation, 40, 32, 0},
      {u"M:\\frag1", FileNetworkOpenInformation, 56, 48, 0x80},
      {u"M:\\frag0", FileBasicInformation, 40, 32, 0x20},
      {u"M:\\frag0", FileNetworkOpenInformation, 56, 48, 0x20},
  };
  for (const Case& c : cases) {
    // The eighth character of the path is the digit that tells the two files apart.
    SCOPED_TRACE(testing::Message() << (c.path[7] == u'1' ? "frag1" : "frag0") << " class " << c.klass);
    HANDLE file = CreateFileW(c.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    std::uint8_t reply[64] = {};
    IO_STATUS_BLOCK iosb{};
    EXPECT_EQ(NtQueryInformationFile(file, &iosb, reply, c.length, c.klass), STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, c.length);
    EXPECT_EQ(Get32(reply + c.attributesAt), c.attributes);
    CloseHandle(file);
  }
  CloseHandle(volume);
}

TEST_F(MountTest, WritesAreRefused) {
  const auto image = MakeBootImage(m_images);
  setenv("CALVORIX_PREFIX", (m_root / "prefix").c_str(), 1);
  // Taken before the driver starts, so the comparison at the end covers the mount itself as well
  // as the refused requests.
  const std::string before = Hash(image);
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  ASSERT_NE(Attach(image), nullptr);
  HANDLE volume = RequestMount();
  ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  // The rows ask for a change in different ways: by an access right (write, delete, append) or by
  // a disposition that creates, replaces or truncates, even with read access alone.
  struct {
    const char16_t* path;
    DWORD access;
    DWORD disposition;
  } refused[] = {
      {u"M:\\notes.txt", GENERIC_WRITE, OPEN_EXISTING},    {u"M:\\notes.txt", DELETE, OPEN_EXISTING},
      {u"M:\\notes.txt", GENERIC_READ, CREATE_ALWAYS},     {u"M:\\new.txt", GENERIC_READ, CREATE_NEW},
      {u"M:\\notes.txt", FILE_APPEND_DATA, OPEN_EXISTING}, {u"M:\\notes.txt", GENERIC_READ, TRUNCATE_EXISTING},
  };
  for (const auto& c : refused) {
    HANDLE file = CreateFileW(c.path, c.access, FILE_SHARE_READ, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT)) << std::hex << c.access << " " << c.disposition;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  // The write-data right alone opens; the write itself is refused (the
  // file is not the writable one on a volume mounted for a requester).
  HANDLE file = CreateFileW(u"M:\\notes.txt", FILE_WRITE_DATA | FILE_READ_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  // GENERIC_WRITE contains the append right, which is refused on its own above. Asking for
  // FILE_WRITE_DATA without it gets past the open, so the refusal can be seen at the write.
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD done = 0;
  const char text[] = "xyz";
  EXPECT_FALSE(WriteFile(file, text, 3, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
  CloseHandle(file);
  CloseHandle(volume);
  // Compared only after both handles are closed, so anything written on close would show too.
  EXPECT_EQ(Hash(image), before);
}

TEST_F(MountTest, TrustChecksRefuseDamagedImagesAndLeaveThemUntouched) {
  const auto base = MakeBootImage(m_images);
  setenv("CALVORIX_PREFIX", (m_root / "prefix").c_str(), 1);
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  // Record 10 is the upcase table and record 3 the volume file, whose attribute of type 0x70 holds
  // the version and the flags.
  const std::uint32_t upcase_data = AttributeOffset(base, 10, 0x80);
  const std::uint32_t volume_information = AttributeOffset(base, 3, 0x70);
  ASSERT_NE(upcase_data, 0u);
  ASSERT_NE(volume_information, 0u);
  // A resident attribute keeps its value's offset at byte 20 of its header. Added to the
  // attribute's own offset, it gives the value's place in the record.
  const std::uint32_t information_value =
      volume_information +
      Get16(&ReadImageAt(base, GeometryOf(base).mft + 3ull * GeometryOf(base).record + volume_information + 20, 2)[0]);
  Bytes half_size(8);
  // A full table has 65,536 entries of 2 bytes, that is 131,072 bytes; this is half of it.
  Put64(half_size.data(), 65536);
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    bool mounts;
    bool sector_4096 = false;
  } cases[] = {
      {"clean image", [](const auto&) {}, true},
      {"log restart pages, clean", [](const auto& i) { WriteRestartPages(i, 0xFFFF, 0); }, true},
      {"log restart pages, clean dismount", [](const auto& i) { WriteRestartPages(i, 0, 2); }, true},
      {"log restart pages with a client in use", [](const auto& i) { WriteRestartPages(i, 0, 0); }, false},
      {"upcase table of half the size",
       [&](const auto& i) {
         // The data size and the valid length are changed together, so that the attribute stays
         // consistent in itself and only its size is wrong.
         PatchRecord(i, 10, upcase_data + 48, half_size, false);
         PatchRecord(i, 10, upcase_data + 56, half_size, false);
       },
       false},
      {"mirror differing from the MFT", [](const auto& i) { PatchRecord(i, 2, 0x100, {0x5A}, false); }, false},
      {"volume version 2", [&](const auto& i) { PatchRecord(i, 3, information_value + 8, {2}, true); }, false},
      {"dirty volume", [&](const auto& i) { PatchRecord(i, 3, information_value + 10, {1}, true); }, false},
      {"4096-byte sectors", [](const auto&) {}, false, true},
  };
  for (const auto& c : cases) {
    const auto image = m_images / "case.img";
    // Each case starts from a new copy of the undamaged image, so no damage carries over.
    std::filesystem::copy_file(base, image, std::filesystem::copy_options::overwrite_existing);
    c.damage(image);
    // Taken after the damage is done, so it measures only what the driver writes.
    const std::string before = Hash(image);
    ASSERT_NE(Attach(image), nullptr);
    const USHORT sector_size = m_storage->SectorSize;
    // Only the device's reported sector size changes, not the image, and it is put back before the
    // checks.
    if (c.sector_4096) m_storage->SectorSize = 4096;
    ArmRequest();
    const NTSTATUS status = SendMount();
    m_storage->SectorSize = sector_size;
    EXPECT_EQ(status, c.mounts ? STATUS_SUCCESS : STATUS_UNRECOGNIZED_VOLUME) << c.name;
    EXPECT_EQ(Mounted() != nullptr, c.mounts) << c.name;
    ForgetVolume();
    EXPECT_EQ(DriverState.VolumeList, nullptr) << c.name;
    EXPECT_EQ(Hash(image), before) << c.name << ": a refused or requested mount writes nothing";
  }
  // Outside the requester's window, or from another thread inside it.
  ASSERT_NE(Attach(base), nullptr);
  ArmRequest();
  // Kernel time counts in units of 100 nanoseconds, so this makes the request 2.5 seconds old, too
  // old to be honoured.
  DriverState.MountRequestTime -= 25000000;  // 2.5 seconds ago
  EXPECT_EQ(SendMount(), STATUS_UNRECOGNIZED_VOLUME);
  ArmRequest();
  // Half a second is still inside the window. What differs now is the thread, and the driver
  // answers that with a status of its own.
  DriverState.MountRequestTime -= 5000000;
  DriverState.MountRequestThread = reinterpret_cast<PVOID>(1);
  EXPECT_EQ(SendMount(), STATUS_OBJECT_NAME_INVALID);
}

TEST_F(MountTest, BootMountWritesTheStateBlockAndAllowsTheWritableFile) {
  const auto image = MakeBootImage(m_images);
  setenv("CALVORIX_PREFIX", (m_root / "prefix").c_str(), 1);
  ArmBootMount();
  // The disk check is not due on the system drive.
  SetMultiString(kSessionManagerKey, u"BootExecute", MultiSz({u"autocheck autochk *", u"RUDIZE.EXE"}));
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  ASSERT_TRUE(StateFlagsSet(BootMountArmed));
  ASSERT_NE(Attach(image), nullptr);
  // Marks the device as the system's boot volume, which the boot mount is meant for. Each test
  // that sets the flag takes it away again after the volume is gone.
  m_storage->Flags |= DO_SYSTEM_BOOT_PARTITION;
  ASSERT_EQ(SendMount(), STATUS_SUCCESS);
  VolumeControlBlock* volume = Mounted();
  ASSERT_NE(volume, nullptr);
  EXPECT_TRUE(volume->VolumeFlags & VolumeFlag::MountedAtBoot);

  // The state block: in the slack of record 1, MFT and mirror alike.
  const Geometry g = GeometryOf(image);
  const Bytes record1 = ReadImageAt(image, g.mft + g.record, g.record);
  // The bytes in use rounded up to a sector boundary: 416 gives 512, and 512 stays 512. The state
  // block starts there, past everything the record itself uses.
  const std::uint32_t raised = (Get32(&record1[24]) + 511) & ~511u;
  // The driver's offset counts from the start of the MFT, so record 1 adds one record size. With
  // 1024-byte records and a rounded 512 it is 1536.
  ASSERT_EQ(volume->StateBlockOffset, g.record + raised);
  for (std::uint64_t copy : {g.mft, g.mirror}) {
    const Bytes block = ReadImageAt(image, copy + g.record + raised, 48);
    EXPECT_EQ(Get64(&block[0]), kStateBlockSignature);
    EXPECT_EQ(Get32(&block[8]), 48u);
    EXPECT_EQ(Get32(&block[16]), 4u);
    EXPECT_EQ(Get32(&block[20]), 10u);
    EXPECT_EQ(Get32(&block[28]), 1u);
    EXPECT_EQ(Get32(&block[32]), DriverState.BootMountTimestamp);
    std::uint32_t sum = 0;
    // The checksum is the 32-bit sum of the block's twelve words, with overflow dropped. Word 3,
    // at byte 12, is left out because it holds the sum itself.
    for (int word = 0; word < 12; ++word)
      if (word != 3) sum += Get32(&block[4 * word]);
    EXPECT_EQ(Get32(&block[12]), sum);
  }
  // Four 1024-byte records are what the mirror covers here; the boot mount's writes must leave
  // both copies equal.
  EXPECT_EQ(ReadImageAt(image, g.mft, 4 * g.record), ReadImageAt(image, g.mirror, 4 * g.record));

  // A second boot mount in the same start is refused.
  EXPECT_EQ(SendMount(), STATUS_UNRECOGNIZED_VOLUME);

  // The writable file takes an in-cluster rewrite through the I/O manager;
  // nothing else does.
  const Bytes before = NtfsCat(image, "/WINDOWS/bootstat.dat", m_images);
  HANDLE file = CreateFileW(u"M:\\WINDOWS\\BOOTSTAT.DAT", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  const Bytes text(512, 'w');
  OVERLAPPED at{};
  at.u.s.Offset = 512;
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(file, text.data(), 512, &done, &at)) << GetLastError();
  EXPECT_EQ(done, 512u);
  // The file ends at 2048, so of these 100 bytes only 2048 - 2000 = 48 are written and the length
  // stays as it was.
  at.u.s.Offset = 2000;
  EXPECT_TRUE(WriteFile(file, text.data(), 100, &done, &at)) << "cut at the file's end";
  EXPECT_EQ(done, 48u);
  // At the end itself no byte is left to rewrite, so the write fails instead of extending the
  // file.
  at.u.s.Offset = 2048;
  EXPECT_FALSE(WriteFile(file, text.data(), 10, &done, &at));
  CloseHandle(file);
  Bytes expected = before;
  std::fill(expected.begin() + 512, expected.begin() + 1024, 'w');
  std::fill(expected.begin() + 2000, expected.end(), 'w');
  // Read by ntfscat from the image while the volume is still mounted, so the rewritten bytes must
  // already be in it. The bytes between 1024 and 2000 have to be the old ones.
  EXPECT_EQ(NtfsCat(image, "/WINDOWS/bootstat.dat", m_images), expected);
  HANDLE other = CreateFileW(u"M:\\notes.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));

  ForgetVolume();
  m_storage->Flags &= ~DO_SYSTEM_BOOT_PARTITION;
  const auto fix = ntfstest::RunCommand("ntfsfix -n " + ntfstest::Quote(image));
  EXPECT_EQ(fix.exit_code, 0) << fix.output;
}

// A boot mount refused by a check after the state block still ends its
// request: the block says the pass started for this time stamp, so the next
// boot with the same request leaves the volume to NTFS even once the volume
// is sound again; a new request mounts it.
TEST_F(MountTest, ARefusedBootMountEndsItsRequest) {
  const auto base = MakeBootImage(m_images);
  setenv("CALVORIX_PREFIX", (m_root / "prefix").c_str(), 1);
  ArmBootMount();
  SetMultiString(kSessionManagerKey, u"BootExecute", MultiSz({u"autocheck autochk *", u"RUDIZE.EXE"}));
  const std::uint32_t volume_information = AttributeOffset(base, 3, 0x70);
  ASSERT_NE(volume_information, 0u);
  ULONG stamp = NowSince1980();
  const Geometry g = GeometryOf(base);
  const std::uint32_t information_value =
      volume_information + Get16(&ReadImageAt(base, g.mft + 3ull * g.record + volume_information + 20, 2)[0]);
  // Reads the volume's flags from the MFT copy of record 3, to show that a refused mount leaves
  // neither a dirty mark of its own nor a cleared one.
  auto flags_of = [&](const std::filesystem::path& image) {
    return Get16(&ReadImageAt(image, g.mft + 3ull * g.record + information_value + 10, 2)[0]);
  };
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage, repair;
  } cases[] = {
      {"dirty volume", [&](const auto& i) { PatchRecord(i, 3, information_value + 10, {1}, true); },
       [&](const auto& i) { PatchRecord(i, 3, information_value + 10, {0}, true); }},
      {"log with a client in use", [](const auto& i) { WriteRestartPages(i, 0, 0); },
       [](const auto& i) { WriteRestartPages(i, 0xFFFF, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = m_images / "refused.img";
    std::filesystem::copy_file(base, image, std::filesystem::copy_options::overwrite_existing);
    c.damage(image);
    // The time stamp names the request. The state block stores it, and the next start compares the
    // two.
    SetDword(kParametersKey, u"BootMountTimestamp", stamp);
    const std::uint16_t flags_before = flags_of(image);
    // One whole boot: the driver starts, gets the boot volume's mount request and stops again. The
    // driver's state in memory ends with it, so what the next boot knows of this one comes from
    // the image and the registry.
    auto boot_mount = [&] {
      EXPECT_EQ(StartDriver(), STATUS_SUCCESS);
      EXPECT_TRUE(StateFlagsSet(BootMountArmed));
      EXPECT_NE(Attach(image), nullptr);
      m_storage->Flags |= DO_SYSTEM_BOOT_PARTITION;
      const NTSTATUS status = SendMount();
      // Also needed after a refusal is expected, since the last of the three boots does mount.
      ForgetVolume();
      m_storage->Flags &= ~DO_SYSTEM_BOOT_PARTITION;
      StopDriver();
      return status;
    };
    ASSERT_EQ(boot_mount(), STATUS_UNRECOGNIZED_VOLUME);
    const Bytes record1 = ReadImageAt(image, g.mft + g.record, g.record);
    const std::uint32_t raised = (Get32(&record1[24]) + 511) & ~511u;
    for (std::uint64_t copy : {g.mft, g.mirror}) {
      const Bytes block = ReadImageAt(image, copy + g.record + raised, 48);
      EXPECT_EQ(Get64(&block[0]), kStateBlockSignature);
      EXPECT_EQ(Get32(&block[28]), 1u) << "the pass counts as started";
      // The block is written although the mount was refused, and it carries this request's stamp.
      // That is what the second boot finds.
      EXPECT_EQ(Get32(&block[32]), stamp);
    }
    EXPECT_EQ(ReadImageAt(image, g.mft, 4 * g.record), ReadImageAt(image, g.mirror, 4 * g.record));
    EXPECT_EQ(flags_of(image), flags_before) << "the volume's own flags stay as they were";

    c.repair(image);
    // The damage is repaired, so the stamp in the state block is the only reason left to refuse.
    EXPECT_EQ(boot_mount(), STATUS_UNRECOGNIZED_VOLUME) << "the same request again";
    SetDword(kParametersKey, u"BootMountTimestamp", stamp + 1);
    EXPECT_EQ(boot_mount(), STATUS_SUCCESS) << "a new request";
    const auto fix = ntfstest::RunCommand("ntfsfix -n " + ntfstest::Quote(image));
    EXPECT_EQ(fix.exit_code, 0) << fix.output;
    // This case used up `stamp` and `stamp + 1`; the next one starts past both.
    stamp += 2;
  }
}

// The sink set below captures nothing, so it reaches the list through this static. The list
// outlives a test and has to be cleared before events are compared.
std::vector<ULONG>& VolumeEvents() {
  static std::vector<ULONG> events;
  return events;
}

NTSTATUS Fsctl(HANDLE handle, ULONG code, const void* in, ULONG in_length, void* out, ULONG out_length,
               ULONG_PTR* returned = nullptr) {
  // The status block starts as zeros and is handed back on failure too, so a caller can check that
  // a refused request reports no bytes.
  IO_STATUS_BLOCK iosb{};
  const NTSTATUS status = NtFsControlFile(handle, nullptr, nullptr, nullptr, &iosb, code, const_cast<void*>(in),
                                          in_length, out, out_length);
  if (returned) *returned = iosb.Information;
  return status;
}

// Hands back the status as it is, together with the byte count, since several checks below expect
// a partial answer along with a warning.
NTSTATUS QueryVolume(HANDLE volume, FS_INFORMATION_CLASS klass, std::uint8_t* buffer, ULONG length,
                     ULONG_PTR* returned) {
  IO_STATUS_BLOCK iosb{};
  const NTSTATUS status = NtQueryVolumeInformationFile(volume, &iosb, buffer, length, klass);
  *returned = iosb.Information;
  return status;
}

// The engine's open for moves ends locked on the driver's volume; lock,
// unlock, dismount, the probe and set compression answer as the volume's
// state says, with the volume events sent.
TEST_F(MountTest, EngineOpenForMovesAndTheVolumeRequests) {
  const auto image = MakeBootImage(m_images);
  setenv("CALVORIX_PREFIX", (m_root / "prefix").c_str(), 1);
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  ASSERT_NE(Attach(image), nullptr);
  win::kernel::SetVolumeEventSink([](PFILE_OBJECT, ULONG event) { VolumeEvents().push_back(event); });

  DWORD major = 0, minor = 0, stamp = 0;
  HANDLE control = INVALID_HANDLE_VALUE;
  // The call returns the driver's load stamp, from which the check value for the open is derived,
  // and a control handle that this test does not need.
  ASSERT_EQ(DefragQueryDriverVersion(&major, &minor, &stamp, &control), ERROR_SUCCESS);
  CloseHandle(control);
  // `options` works both ways: it takes the wishes in and returns the step at which the open
  // ended, so it is set anew before each call.
  DWORD options = kOpenForMoves | kOpenDismountWhenDenied;
  HANDLE volume = INVALID_HANDLE_VALUE;
  ASSERT_EQ(DefragOpenVolumeEx(u"\\??\\M:", CheckValueFromLoadStamp(stamp), &options, &volume), ERROR_SUCCESS);
  // Nothing else holds the image, so its own file system let it go at its
  // last close and the driver took it at the second open.
  EXPECT_EQ(options, kStepLockedMounted);
  EXPECT_EQ(FileSystemName(volume), "OstrelFS");
  ASSERT_NE(Mounted(), nullptr);
  EXPECT_TRUE(Mounted()->VolumeFlags & VolumeFlag::Locked);

  std::uint32_t probe = kMountProbeValue, answer = 0;
  ULONG_PTR returned = 0;
  EXPECT_EQ(Fsctl(volume, FSCTL_TREVFS_MOUNT_PROBE, &probe, 4, &answer, 4, &returned), STATUS_SUCCESS);
  EXPECT_EQ(answer, MountProbeAnswer(probe));
  EXPECT_EQ(returned, 4u);
  // The same value in 8 bytes: the probe wants exactly four, so a longer input is refused even
  // though its first bytes match.
  std::uint64_t wide = probe;
  answer = 0;
  EXPECT_EQ(Fsctl(volume, FSCTL_TREVFS_MOUNT_PROBE, &wide, 8, &answer, 4), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Fsctl(volume, FSCTL_TREVFS_MOUNT_PROBE, &probe, 4, nullptr, 0), STATUS_INVALID_PARAMETER);
  // Neither refused probe may have touched the answer, which was cleared after the good one.
  EXPECT_EQ(answer, 0u);

  // The open for moves has sent events of its own, so the list starts empty for the sequence
  // checked below.
  VolumeEvents().clear();
  HANDLE second =
      CreateFileW(u"\\\\.\\M:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Fsctl(second, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0), STATUS_ACCESS_DENIED) << "locked already";
  EXPECT_EQ(Fsctl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(Fsctl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0), STATUS_NOT_LOCKED);
  EXPECT_EQ(Fsctl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0), STATUS_ACCESS_DENIED) << "not locked";
  EXPECT_EQ(Fsctl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0), STATUS_ACCESS_DENIED) << "two handles open";
  // The refused lock gives a lock event and its failure, the first unlock one event and the second
  // none. The refused dismount and the lock with two handles open each give an event and its
  // failure: seven in all, in the order of the calls.
  EXPECT_EQ(VolumeEvents(),
            (std::vector<ULONG>{FSRTL_VOLUME_LOCK, FSRTL_VOLUME_LOCK_FAILED, FSRTL_VOLUME_UNLOCK, FSRTL_VOLUME_DISMOUNT,
                                FSRTL_VOLUME_DISMOUNT_FAILED, FSRTL_VOLUME_LOCK, FSRTL_VOLUME_LOCK_FAILED}));
  // With the second handle gone the first is the only one left, so the same lock request now
  // succeeds.
  CloseHandle(second);
  EXPECT_EQ(Fsctl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(Fsctl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
  // The dismount only marks the volume. Its control block stays while handles are open, and the
  // requests below still go through it.
  EXPECT_TRUE(Mounted()->VolumeFlags & VolumeFlag::Dismounted);

  // Set compression: only "no compression" on a file.
  const USHORT none = COMPRESSION_FORMAT_NONE, standard = COMPRESSION_FORMAT_DEFAULT;
  HANDLE file = CreateFileW(u"M:\\notes.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE directory = CreateFileW(u"M:\\WINDOWS", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(directory, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Fsctl(file, FSCTL_SET_COMPRESSION, &none, 2, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(Fsctl(file, FSCTL_SET_COMPRESSION, &standard, 2, nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Fsctl(directory, FSCTL_SET_COMPRESSION, &none, 2, nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Fsctl(volume, FSCTL_SET_COMPRESSION, &none, 2, nullptr, 0), STATUS_INVALID_PARAMETER);
  // The driver knows the oplock request and declines it, which is a different status from the one
  // for a code it does not know at all.
  EXPECT_EQ(Fsctl(volume, FSCTL_REQUEST_OPLOCK_LEVEL_1, nullptr, 0, nullptr, 0), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(
      Fsctl(volume, CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 0x7FF, METHOD_BUFFERED, FILE_ANY_ACCESS), nullptr, 0, nullptr, 0),
      STATUS_INVALID_DEVICE_REQUEST);

  // Volume information: fixed parts refused when they do not fit, names and
  // labels cut to the room after them.
  // Room for the longest request below (an entry cut at 68 bytes).
  std::uint8_t buffer[128];
  std::memset(buffer, 0xCC, sizeof buffer);
  // The label starts at byte 18, so 17 bytes cannot hold the fixed part and the fill pattern has
  // to survive.
  EXPECT_EQ(QueryVolume(volume, FileFsVolumeInformation, buffer, 17, &returned), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(buffer[0], 0xCC) << "nothing written";
  // After the 18 fixed bytes there is room for 6 of the label's 8 bytes. The length field still
  // gives the full 8, and the request counts as a success.
  EXPECT_EQ(QueryVolume(volume, FileFsVolumeInformation, buffer, 24, &returned), STATUS_SUCCESS);
  EXPECT_EQ(Get32(buffer + 12), 8u) << "the label BOOT";
  EXPECT_EQ(returned, 24u);
  // The fixed part takes 12 bytes, which leaves 4 for the name, or two characters. Unlike the
  // label, the length field here gives the cut length, and the status is a warning.
  EXPECT_EQ(QueryVolume(volume, FileFsAttributeInformation, buffer, 16, &returned), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(Get32(buffer + 8), 4u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer + 12), 2), u"Os");
  std::memset(buffer, 0xCC, sizeof buffer);
  EXPECT_EQ(QueryVolume(volume, FileFsAttributeInformation, buffer, 11, &returned), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(buffer[0], 0xCC);
  EXPECT_EQ(QueryVolume(volume, FileFsSizeInformation, buffer, 23, &returned), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(QueryVolume(volume, FileFsSizeInformation, buffer, 24, &returned), STATUS_SUCCESS);
  EXPECT_EQ(Get64(buffer), Mounted()->TotalClusters);
  EXPECT_EQ(QueryVolume(volume, FileFsFullSizeInformation, buffer, 64, &returned), STATUS_INVALID_PARAMETER);

  // A listing whose buffer cannot hold the first entry's fixed part.
  IO_STATUS_BLOCK iosb{};
  std::memset(buffer, 0xCC, sizeof buffer);
  // The fixed part of this class takes 64 bytes, so with 63 nothing at all may be written.
  EXPECT_EQ(NtQueryDirectoryFile(directory, nullptr, nullptr, nullptr, &iosb, buffer, 63, FileDirectoryInformation,
                                 FALSE, nullptr, TRUE),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(buffer[0], 0xCC);
  // A name cut in the first entry comes back cut, and whole next time.
  EXPECT_EQ(NtQueryDirectoryFile(directory, nullptr, nullptr, nullptr, &iosb, buffer, 64 + 4, FileDirectoryInformation,
                                 TRUE, nullptr, TRUE),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(iosb.Information, 68u);
  std::vector<std::uint8_t> roomy(512);
  // Goes on without a restart. The entry that was cut did not count as delivered, so it comes
  // again, whole.
  EXPECT_EQ(NtQueryDirectoryFile(directory, nullptr, nullptr, nullptr, &iosb, roomy.data(), 512,
                                 FileDirectoryInformation, TRUE, nullptr, FALSE),
            STATUS_SUCCESS);
  // The name's length lies at byte 60, and the cut entry gave the full length as well, so the two
  // can be compared.
  EXPECT_EQ(Get32(roomy.data() + 60), Get32(buffer + 60)) << "the same entry again";

  CloseHandle(directory);
  CloseHandle(file);
  CloseHandle(volume);
  // Taken away so that later tests do not add to the list.
  win::kernel::SetVolumeEventSink(nullptr);
  EXPECT_EQ(DriverState.VolumeList, nullptr) << "not kept: gone with its last file object";
}

// The verify question is always answered "wrong volume"; after the pass
// marked the volume done and nothing references it, the volume goes.
TEST_F(MountTest, VerifyAnswersWrongVolumeAndDropsAFinishedVolume) {
  const auto image = MakeBootImage(m_images);
  setenv("CALVORIX_PREFIX", (m_root / "prefix").c_str(), 1);
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  ASSERT_NE(Attach(image), nullptr);
  ArmRequest();
  ASSERT_EQ(SendMount(), STATUS_SUCCESS);
  // Sends the verify request to the volume's own device, not to the control device. The device is
  // looked up on each call, so a volume must be mounted when this runs.
  auto verify = [&] {
    PDEVICE_OBJECT device = m_storage->Vpb->DeviceObject;
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
    next->MinorFunction = IRP_MN_VERIFY_VOLUME;
    IO_STATUS_BLOCK iosb{};
    irp->UserIosb = &iosb;
    return IoCallDriver(device, irp);
  };
  m_storage->Flags |= DO_VERIFY_VOLUME;
  EXPECT_EQ(verify(), STATUS_WRONG_VOLUME);
  EXPECT_FALSE(m_storage->Flags & DO_VERIFY_VOLUME);
  EXPECT_NE(Mounted(), nullptr) << "the pass is not done: the volume stays";

  // A create relative to a file object of no open of this file system.
  VolumeControlBlock* volume = Mounted();
  // An empty file object: it carries no context of this file system, so the driver has no
  // directory to start from.
  FILE_OBJECT related{};
  FILE_OBJECT file{};
  file.RelatedFileObject = &related;
  std::u16string name = u"NOTES.TXT";
  file.FileName = {static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
  PIRP irp = IoAllocateIrp(1, FALSE);
  PIO_STACK_LOCATION location = IoGetNextIrpStackLocation(irp);
  location->MajorFunction = IRP_MJ_CREATE;
  location->FileObject = &file;
  // The top 8 bits of the options hold the disposition, and the create options lie below them.
  location->Parameters.Create.Options = FILE_OPEN << 24;
  // CreateOnVolume is called directly, without IoCallDriver, so the current stack location has to
  // be set by hand.
  irp->Tail.Overlay.CurrentStackLocation = location;
  bool held = false;
  EXPECT_EQ(CreateOnVolume(volume, irp, location, &held), STATUS_INVALID_PARAMETER);
  // A refused create must not be counted as an open, or the volume would never look unused to the
  // verify request below.
  EXPECT_EQ(volume->OpenCount, 0u);
  IoFreeIrp(irp);

  // With this flag and no open left, the verify request itself takes the volume away. `volume`
  // must not be used after that call.
  volume->VolumeFlags |= VolumeFlag::TearDownOnLastClose;
  EXPECT_EQ(verify(), STATUS_WRONG_VOLUME);
  EXPECT_EQ(Mounted(), nullptr);
  EXPECT_EQ(DriverState.VolumeList, nullptr);
}

// The boot log file: a boot mount moves the lines logged so far into its
// preallocated clusters, later lines follow, and its valid data length
// grows with them in its record.
TEST_F(MountTest, BootMountWritesTheLogIntoTheBootLogFile) {
  std::uint32_t log_record = 0;
  const auto image = MakeBootImage(m_images, &log_record);
  // Preallocated: 64 KiB of data, nothing of it valid yet.
  const std::uint32_t data = AttributeOffset(image, log_record, 0x80);
  ASSERT_NE(data, 0u);
  // Sets the valid length, at byte 56 of the attribute, to zero and leaves the sizes alone. The
  // record lies past the four mirrored ones, so the mirror is not patched.
  PatchRecord(image, log_record, data + 56, Bytes(8, 0), false);
  const Geometry g = GeometryOf(image);
  const std::uint16_t sequence = Get16(&ReadImageAt(image, g.mft + std::uint64_t{log_record} * g.record + 16, 2)[0]);
  setenv("CALVORIX_PREFIX", (m_root / "prefix").c_str(), 1);
  ArmBootMount();
  SetMultiString(kSessionManagerKey, u"BootExecute", MultiSz({u"autocheck autochk *", u"RUDIZE.EXE"}));
  // A file reference has the sequence number in its top 16 bits and the record number below.
  // Sequence 1 and record 64 make 0x0001000000000040.
  SetQword(kParametersKey, u"BootLogFileId", (std::uint64_t{sequence} << 48) | log_record);
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  ASSERT_NE(Attach(image), nullptr);
  m_storage->Flags |= DO_SYSTEM_BOOT_PARTITION;
  ASSERT_EQ(SendMount(), STATUS_SUCCESS);
  ASSERT_NE(DriverState.BootLogFileId, 0u) << "the boot log file was accepted";
  EXPECT_EQ(DriverState.LogBuffer, nullptr) << "its lines moved into the file";
  LogPrintf("Trevfs: a line after the mount.\r\n");
  // Read after the line is logged, so that it covers that line; the later checks split the file at
  // this offset.
  const ULONG written = DriverState.BootLogOffset;
  // Read through the volume: the clusters past the valid data hold the old
  // pattern on disk, and read as zeros.
  const Bytes through = ReadThrough(u"M:\\WINDOWS\\RUDIZELOG");
  ASSERT_EQ(through.size(), 65536u);
  // The clusters were filled with a pattern when the image was made, so zeros here show that the
  // driver honours the valid length instead of reading the disk.
  EXPECT_EQ(Bytes(through.begin() + written, through.end()), Bytes(65536 - written, 0));
  ForgetVolume();
  m_storage->Flags &= ~DO_SYSTEM_BOOT_PARTITION;

  const Bytes log = NtfsCat(image, "/WINDOWS/RuDizeLog", m_images);
  ASSERT_EQ(log.size(), 65536u);
  const std::string text(log.begin(), log.begin() + written);
  EXPECT_EQ(text.rfind("Trevfs: ", 0), 0u) << text;
  EXPECT_NE(text.find("BOOT start."), std::string::npos) << text;
  // The line has 33 characters with its carriage return and line feed, so it is the last text
  // before the offset.
  EXPECT_EQ(text.substr(text.size() - 33), "Trevfs: a line after the mount.\r\n");
  EXPECT_EQ(Bytes(through.begin(), through.begin() + written), Bytes(log.begin(), log.begin() + written));
  EXPECT_EQ(Get64(&ReadImageAt(image, g.mft + std::uint64_t{log_record} * g.record + data + 56, 8)[0]), written)
      << "the valid data length follows the text";
  const auto fix = ntfstest::RunCommand("ntfsfix -n " + ntfstest::Quote(image));
  EXPECT_EQ(fix.exit_code, 0) << fix.output;
}

// A stop between any two writes of a boot mount (dirty mark, state block,
// clean mark, each to the MFT and its mirror) leaves either a volume whose
// MFT says dirty, for the checker, or one whose first records equal their
// mirror.
TEST_F(MountTest, AStopBetweenTheMountsWritesLeavesAtWorstADirtyVolume) {
  const auto base = MakeBootImage(m_images);
  setenv("CALVORIX_PREFIX", (m_root / "prefix").c_str(), 1);
  ArmBootMount();
  SetMultiString(kSessionManagerKey, u"BootExecute", MultiSz({u"autocheck autochk *", u"RUDIZE.EXE"}));
  const Geometry g = GeometryOf(base);
  const std::uint32_t information = AttributeOffset(base, 3, 0x70);
  // The flags' place in record 3: the attribute, plus its value's offset, plus 10 bytes inside the
  // value.
  const std::uint32_t flags_at =
      information + Get16(&ReadImageAt(base, g.mft + 3ull * g.record + information + 20, 2)[0]) + 10;
  const Bytes clean_state = ReadImageAt(base, g.mft + g.record, g.record);
  // Repeats the mount on a new copy of the image, stopping it one write later each time, until a
  // run ends without being stopped.
  for (long stop_at = 1;; ++stop_at) {
    const auto image = m_images / "stopped.img";
    std::filesystem::copy_file(base, image, std::filesystem::copy_options::overwrite_existing);
    const WriteKillOutcome outcome = RunKilledAtWrite(stop_at, [&] {
      if (StartDriver() != STATUS_SUCCESS || !Attach(image)) return false;
      m_storage->Flags |= DO_SYSTEM_BOOT_PARTITION;
      return SendMount() == STATUS_SUCCESS;
    });
    const bool stopped = outcome.killed;
    if (!stopped) {
      ASSERT_TRUE(outcome.done) << "mount at " << stop_at;
    }
    // Reads the MFT's copy of the flags only, as that is the one the promise is about.
    const bool dirty = (Get16(&ReadImageAt(image, g.mft + 3ull * g.record + flags_at, 2)[0]) & 1) != 0;
    const bool mirrored = ReadImageAt(image, g.mft, 4 * g.record) == ReadImageAt(image, g.mirror, 4 * g.record);
    // Between a write to the MFT and the same write to the mirror the two differ, which is allowed
    // only while the volume is marked dirty.
    EXPECT_TRUE(dirty || mirrored) << "stopped after write " << stop_at;
    if (!stopped) {
      // Six writes mean that the runs for 1 to 6 are stopped, so the first complete one comes at 7
      // or later.
      EXPECT_GT(stop_at, 6) << "at least six writes: dirty, state block, clean, each twice";
      EXPECT_FALSE(dirty);
      EXPECT_NE(ReadImageAt(image, g.mft + g.record, g.record), clean_state) << "the state block is written";
      const auto fix = ntfstest::RunCommand("ntfsfix -n " + ntfstest::Quote(image));
      EXPECT_EQ(fix.exit_code, 0) << fix.output;
      break;
    }
    // Ends the test should the mount never complete, so the loop cannot run forever.
    ASSERT_LT(stop_at, 40);
  }
}

// On a boot-mounted volume a blocked name is not found in any directory
// (and the refusal is logged), and the programs of the pass may start.
TEST_F(MountTest, BootMountBlocksListedFilesAndLetsThePassProgramsStart) {
  const auto image = MakeBootImage(m_images);
  setenv("CALVORIX_PREFIX", (m_root / "prefix").c_str(), 1);
  ArmBootMount();
  SetMultiString(kSessionManagerKey, u"BootExecute", MultiSz({u"autocheck autochk *", u"RUDIZE.EXE"}));
  // The list holds the name in upper case and the open below uses lower case, so the match has to
  // ignore case.
  SetMultiString(kParametersKey, u"BlockedFileList", MultiSz({u"PAGEFILE.SYS"}));
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  ASSERT_NE(Attach(image), nullptr);
  m_storage->Flags |= DO_SYSTEM_BOOT_PARTITION;
  ASSERT_EQ(SendMount(), STATUS_SUCCESS);

  HANDLE blocked = CreateFileW(u"M:\\pagefile.sys", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(blocked, INVALID_HANDLE_VALUE);
  // The caller is told that the file does not exist, not that access is denied; only the log says
  // that it was blocked.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(LogText().find("Trevfs: Failing open of blocked file '\\pagefile.sys'.\r\n"), std::string::npos)
      << LogText();
  // Asks for execute access as well, as the start of a program does.
  HANDLE smss = CreateFileW(u"M:\\WINDOWS\\System32\\smss.exe", GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(smss, INVALID_HANDLE_VALUE) << GetLastError();
  if (smss != INVALID_HANDLE_VALUE) CloseHandle(smss);
  HANDLE notes = CreateFileW(u"M:\\notes.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(notes, INVALID_HANDLE_VALUE) << "other names open as usual";
  if (notes != INVALID_HANDLE_VALUE) CloseHandle(notes);
  ForgetVolume();
  m_storage->Flags &= ~DO_SYSTEM_BOOT_PARTITION;
}

// With the volume held by its own file system (a file open on it), the
// engine's open for moves has the volume dismounted and the driver takes it
// at the third open.
TEST_F(MountTest, EngineOpenForMovesTakesTheVolumeFromItsFileSystem) {
  const auto image = MakeBootImage(m_images);
  setenv("CALVORIX_PREFIX", (m_root / "prefix").c_str(), 1);
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  ASSERT_NE(Attach(image), nullptr);
  // This open keeps the image's own file system on the volume, so closing the engine's first
  // handle is not enough to free it.
  HANDLE held = CreateFileW(u"M:\\notes.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD major = 0, minor = 0, stamp = 0;
  HANDLE control = INVALID_HANDLE_VALUE;
  ASSERT_EQ(DefragQueryDriverVersion(&major, &minor, &stamp, &control), ERROR_SUCCESS);
  CloseHandle(control);
  DWORD options = kOpenForMoves;
  HANDLE volume = INVALID_HANDLE_VALUE;
  EXPECT_EQ(DefragOpenVolumeEx(u"\\??\\M:", CheckValueFromLoadStamp(stamp), &options, &volume),
            static_cast<DWORD>(ERROR_SHARING_VIOLATION))
      << "without leave to dismount, another user's open is a sharing violation";
  // The step is returned for a failed open too, and tells where it ended.
  EXPECT_EQ(options, kStepLockRefused);
  options = kOpenForMoves | kOpenDismountWhenDenied;
  ASSERT_EQ(DefragOpenVolumeEx(u"\\??\\M:", CheckValueFromLoadStamp(stamp), &options, &volume), ERROR_SUCCESS);
  // A different step from the one in the test above, where nothing else held the volume and no
  // forced dismount was needed.
  EXPECT_EQ(options, kStepMounted);
  EXPECT_EQ(FileSystemName(volume), "OstrelFS");
  ASSERT_NE(Mounted(), nullptr);
  EXPECT_TRUE(Mounted()->VolumeFlags & VolumeFlag::Locked);
  CloseHandle(volume);
  EXPECT_EQ(DriverState.VolumeList, nullptr);
  // The file was opened before the dismount; its handle can still be closed after both owners of
  // the volume are gone.
  CloseHandle(held);
}

// The handle requests of a boot-mounted volume through the I/O manager, as
// the engine sends them: a file's or directory's reference by handle, marks
// that keep a file or directory from being moved until the marking handle
// is cleaned up, and the zeroing of the writable file through a handle
// opened for writing. Handles of other volumes, of the volume itself or of
// the control device are refused without being decoded.
TEST_F(MountTest, HandleRequestsIdentifyMarkAndZeroFiles) {
  const auto image = MakeBootImage(m_images);
  const auto other_image = m_images / "other.img";
  // Copied before the mount, which writes to the image. The copy has the same files under the same
  // record numbers, so a handle from it can be told apart only by its volume.
  std::filesystem::copy_file(image, other_image);
  setenv("CALVORIX_PREFIX", (m_root / "prefix").c_str(), 1);
  ArmBootMount();
  SetMultiString(kSessionManagerKey, u"BootExecute", MultiSz({u"autocheck autochk *", u"RUDIZE.EXE"}));
  ASSERT_EQ(StartDriver(), STATUS_SUCCESS);
  ASSERT_NE(Attach(image), nullptr);
  m_storage->Flags |= DO_SYSTEM_BOOT_PARTITION;
  ASSERT_EQ(SendMount(), STATUS_SUCCESS);
  // Called directly and not through Attach(), so m_storage stays on drive M:.
  ASSERT_NE(AttachImage(m_root / "prefix", 'n', other_image), nullptr);

  // The references the records hold: number and sequence.
  const Geometry g = GeometryOf(image);
  std::map<std::string, std::uint64_t> references;
  for (const auto& [record, name] : ntfstest::FlsNames(image)) {
    const Bytes header = ReadImageAt(image, g.mft + std::uint64_t{record} * g.record, 24);
    // The record number with the sequence number, from byte 16 of the header, in the top 16 bits:
    // the form in which the driver answers.
    references[name] = record | (std::uint64_t{Get16(&header[16])} << 48);
  }
  ASSERT_TRUE(references.count("notes.txt") && references.count("WINDOWS") && references.count("WINDOWS/bootstat.dat"));

  // Backup semantics let the same helper open directories, and sharing for reading and writing
  // lets several handles on one file stay open together.
  auto open = [](const char16_t* path, DWORD access, DWORD flags = 0) {
    HANDLE handle = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    return handle;
  };
  // Asynchronous, as the engine opens it: the verification is waited for.
  HANDLE volume = open(u"\\\\.\\M:", GENERIC_READ, FILE_FLAG_OVERLAPPED);
  HANDLE notes = open(u"M:\\notes.txt", GENERIC_READ);
  HANDLE notes_again = open(u"M:\\notes.txt", GENERIC_READ);
  HANDLE windows = open(u"M:\\WINDOWS", GENERIC_READ);
  HANDLE bootstat_read = open(u"M:\\WINDOWS\\BOOTSTAT.DAT", GENERIC_READ);
  HANDLE bootstat_write = open(u"M:\\WINDOWS\\BOOTSTAT.DAT", GENERIC_READ | GENERIC_WRITE);
  HANDLE foreign = open(u"N:\\notes.txt", GENERIC_READ | GENERIC_WRITE);
  HANDLE control = OpenControl();
  // A value that belongs to no open handle of this process.
  const HANDLE closed = reinterpret_cast<HANDLE>(std::uintptr_t{0x7FFF0});

  // The file reference by handle.
  ULONGLONG reference = 0;
  ASSERT_EQ(DefragQueryFileId(volume, notes, &reference), ERROR_SUCCESS);
  EXPECT_EQ(reference, references.at("notes.txt"));
  ASSERT_EQ(DefragQueryFileId(volume, windows, &reference), ERROR_SUCCESS);
  EXPECT_EQ(reference, references.at("WINDOWS"));
  // One buffer serves both ways: the handle goes in and the file reference comes back over it.
  std::uint64_t answer = reinterpret_cast<std::uintptr_t>(bootstat_read);
  ULONG_PTR answered = 0;
  EXPECT_EQ(Fsctl(notes, FSCTL_TREVFS_QUERY_FILE_ID, &answer, 8, &answer, 8, &answered), STATUS_SUCCESS)
      << "any handle of the volume carries the request";
  EXPECT_EQ(answered, 8u);
  EXPECT_EQ(answer, references.at("WINDOWS/bootstat.dat"));
  struct Case {
    const char* what;
    HANDLE named;
    ULONG in_length;
    ULONG out_length;
    NTSTATUS status;
  };
  const std::vector<Case> file_id_cases = {
      {"short input", notes, 4, 8, STATUS_BUFFER_TOO_SMALL},
      {"short output", notes, 8, 4, STATUS_BUFFER_TOO_SMALL},
      {"the volume itself", volume, 8, 8, STATUS_INVALID_PARAMETER},
      {"a file of another volume", foreign, 8, 8, STATUS_INVALID_PARAMETER},
      {"the control device", control, 8, 8, STATUS_INVALID_PARAMETER},
      {"no handle", closed, 8, 8, STATUS_INVALID_HANDLE},
  };
  for (const Case& c : file_id_cases) {
    std::uint64_t buffer = reinterpret_cast<std::uintptr_t>(c.named);
    // Starts at 99 so that the check below proves the count was set to 0 and not just left alone.
    ULONG_PTR returned = 99;
    EXPECT_EQ(Fsctl(volume, FSCTL_TREVFS_QUERY_FILE_ID, &buffer, c.in_length, &buffer, c.out_length, &returned),
              c.status)
        << c.what;
    EXPECT_EQ(returned, 0u) << c.what;
  }

  // Marks: one per file or directory, by any handle on it, on the request's
  // own file object.
  MARK_HANDLE_INFO mark{};
  mark.HandleInfo = MARK_HANDLE_PROTECT_CLUSTERS;
  MARK_HANDLE_INFO unknown_bit = mark;
  unknown_bit.HandleInfo = 0x2;
  EXPECT_EQ(Fsctl(notes, FSCTL_MARK_HANDLE, &mark, sizeof mark - 1, nullptr, 0), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Fsctl(notes, FSCTL_MARK_HANDLE, &unknown_bit, sizeof mark, nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Fsctl(volume, FSCTL_MARK_HANDLE, &mark, sizeof mark, nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Fsctl(notes, FSCTL_MARK_HANDLE, &mark, sizeof mark, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(Fsctl(notes_again, FSCTL_MARK_HANDLE, &mark, sizeof mark, nullptr, 0), STATUS_ACCESS_DENIED);
  // A second mark is refused even through the handle that made the first, so a file carries at
  // most one.
  EXPECT_EQ(Fsctl(notes, FSCTL_MARK_HANDLE, &mark, sizeof mark, nullptr, 0), STATUS_ACCESS_DENIED);
  EXPECT_EQ(Fsctl(windows, FSCTL_MARK_HANDLE, &mark, sizeof mark, nullptr, 0), STATUS_SUCCESS);

  // Marked files and directories stay where they are; the mark goes with
  // the cleanup of the handle that made it.
  VolumeInfoRecord info{};
  ASSERT_EQ(DefragQueryNtfsInfo(volume, &info.Volume), ERROR_SUCCESS);
  info.AccessMode = kAccessSupportDriver;
  VerifyRecord verify{};
  // The verification runs in the background, so the start answers "pending", and the wait, limited
  // to 120 seconds, gives the result. It is complete before any move is asked for.
  ASSERT_EQ(DefragVerifyVolume(volume, &verify), ERROR_IO_PENDING);
  ASSERT_EQ(DefragWaitVerifyVolume(&verify, 120000), ERROR_SUCCESS);
  VolumeControlBlock* mounted = Mounted();
  // Looks from the middle of the volume for two free clusters in a row, the length of notes.txt.
  ULONG target = static_cast<ULONG>(mounted->TotalClusters / 2);
  while (RtlCheckBit(&mounted->VolumeBitmap, target) || RtlCheckBit(&mounted->VolumeBitmap, target + 1)) ++target;
  // The low 48 bits of the reference are the record number; the mask drops the sequence number.
  const ULONG notes_record = static_cast<ULONG>(references.at("notes.txt") & 0xFFFFFFFFFFFFull);
  const ULONG windows_record = static_cast<ULONG>(references.at("WINDOWS") & 0xFFFFFFFFFFFFull);
  const Bytes notes_before = NtfsCat(image, "/notes.txt", m_images);
  EXPECT_EQ(DefragOfflineMoveFile(volume, &info, notes_record, nullptr, 0, target, 2),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(DefragOfflineMoveFile(volume, &info, windows_record, nullptr, 0, target, 1),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // This handle's own attempt to mark was refused, so its close has no mark to take away.
  CloseHandle(notes_again);
  EXPECT_EQ(DefragOfflineMoveFile(volume, &info, notes_record, nullptr, 0, target, 2),
            static_cast<DWORD>(ERROR_ACCESS_DENIED))
      << "another handle's cleanup leaves the mark";
  CloseHandle(notes);
  CloseHandle(windows);
  // The same move as the two refused above. Only the marking handle has been closed since, so the
  // mark was the reason.
  EXPECT_EQ(DefragOfflineMoveFile(volume, &info, notes_record, nullptr, 0, target, 2), ERROR_SUCCESS);
  // A directory without an index allocation has nothing to move.
  EXPECT_EQ(DefragOfflineMoveFile(volume, &info, windows_record, nullptr, 0, target + 2, 1),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Closing the two marking handles must have emptied the volume's list, with no entry left for
  // the directory either.
  EXPECT_TRUE(IsListEmpty(&mounted->MarkedFiles));

  // Zeroing needs a file handle of this volume opened for writing.
  std::uint64_t named = reinterpret_cast<std::uintptr_t>(bootstat_read);
  EXPECT_EQ(Fsctl(volume, FSCTL_TREVFS_ZERO_FILE, &named, 8, nullptr, 0), STATUS_ACCESS_DENIED);
  named = reinterpret_cast<std::uintptr_t>(foreign);
  EXPECT_EQ(Fsctl(volume, FSCTL_TREVFS_ZERO_FILE, &named, 8, nullptr, 0), STATUS_INVALID_PARAMETER);
  named = reinterpret_cast<std::uintptr_t>(bootstat_write);
  // The handle in the buffer is a good one, so the refusal comes from the input's length of 4
  // bytes alone.
  EXPECT_EQ(Fsctl(volume, FSCTL_TREVFS_ZERO_FILE, &named, 4, nullptr, 0), STATUS_BUFFER_TOO_SMALL);
  const Bytes bootstat_before = NtfsCat(image, "/WINDOWS/bootstat.dat", m_images);
  ASSERT_EQ(bootstat_before.size(), 2048u);
  ASSERT_EQ(DefragZeroFile(volume, bootstat_write), ERROR_SUCCESS);
  // Its open handles read zeros at once, with the length kept.
  Bytes read(4096, 0xEE);
  DWORD done = 0;
  // This handle was open before the zeroing and has not read yet, so it starts at 0. It asks for
  // 4096 bytes and gets the file's 2048.
  EXPECT_TRUE(ReadFile(bootstat_read, read.data(), 4096, &done, nullptr)) << GetLastError();
  EXPECT_EQ(done, 2048u);
  EXPECT_EQ(Bytes(read.begin(), read.begin() + 2048), Bytes(2048, 0));
  CloseHandle(bootstat_read);
  CloseHandle(bootstat_write);
  CloseHandle(foreign);
  CloseHandle(volume);

  ForgetVolume();
  m_storage->Flags &= ~DO_SYSTEM_BOOT_PARTITION;
  EXPECT_EQ(NtfsCat(image, "/WINDOWS/bootstat.dat", m_images), Bytes(2048, 0));
  // The move changed where the data lies, not what it says, so the content equals the copy taken
  // before it.
  EXPECT_EQ(NtfsCat(image, "/notes.txt", m_images), notes_before);
  const auto notes_runs = ntfstest::Istat(image, notes_record);
  const auto data = std::find_if(notes_runs.begin(), notes_runs.end(),
                                 [](const ntfstest::IstatAttribute& a) { return a.type == 0x80 && a.name.empty(); });
  ASSERT_NE(data, notes_runs.end());
  // The first cluster must lie at the target and the second right after it, as the image's own
  // record now says.
  EXPECT_EQ(data->clusters, (std::vector<std::uint64_t>{target, target + 1}));
  const auto fix = ntfstest::RunCommand("ntfsfix -n " + ntfstest::Quote(image));
  EXPECT_EQ(fix.exit_code, 0) << fix.output;
}

}  // namespace
}  // namespace trevfstest
