// The I/O manager: names of the object namespace, native calls on volumes
// and files of image drives in the prefix, control codes through
// DeviceIoControl, locking and dismounting, pending requests of a driver,
// and a registered file system mounted in place of the platform's own.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <thread>

#include "platform/io/BlockDevice.h"
#include "platform/io/IoManager.h"
#include "platform/io/tests/VolumeImage.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/sync.h"
#include "win/text.h"

using namespace win::io;
using iotest::Quote;

namespace {

// Gives each test a D: drive on a FAT image, an E: drive on an NTFS image and a C: drive on a host
// folder. The images and the expected contents of their files are made once for the suite; SetUp
// copies the images, so what a test writes stays in its own copy. Open and ReadAll wrap the native
// calls, and tests compare what they read with fat_files_ and ntfs_files_.
class IoManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Owned by the suite: TearDownTestSuite deletes it after the last test, and SetUp copies from
    // it before each one.
    folder_ = new iotest::TempFolder;
    fat_files_ = iotest::MakeFragmentedFat(*folder_ / "d.img", 16, 8192, 1, 40, 21);
    ntfs_files_ = iotest::MakeFragmentedNtfs(*folder_ / "e.img", 4096, 16, 12, 3, 22);
    iotest::WriteHostFile(*folder_ / "stream", iotest::Pattern(9, 5000));
    // Stores the host file as a second data stream, "extra", of file2.dat. The stream tests
    // compare it with the same Pattern(9, 5000).
    ASSERT_EQ(iotest::Run("ntfscp -q -N extra " + Quote(*folder_ / "e.img") + " " + Quote(*folder_ / "stream") +
                          " /file2.dat")
                  .exit_code,
              0);
  }
  static void TearDownTestSuite() { delete folder_; }

  void SetUp() override {
    // Each test gets its own prefix and its own copies of the images.
    temp_ = std::make_unique<iotest::TempFolder>();
    dos_ = temp_->Path() / "prefix" / "dosdevices";
    std::filesystem::create_directories(dos_);
    std::filesystem::create_directories(temp_->Path() / "prefix" / "drive_c");
    std::filesystem::copy_file(*folder_ / "d.img", temp_->Path() / "d.img");
    std::filesystem::copy_file(*folder_ / "e.img", temp_->Path() / "e.img");
    // A link to a folder makes C: a host drive, while the two links below lead to image files and
    // so make image drives.
    std::filesystem::create_directory_symlink(temp_->Path() / "prefix" / "drive_c", dos_ / "c:");
    std::filesystem::create_symlink(temp_->Path() / "d.img", dos_ / "d:");
    std::filesystem::create_symlink(temp_->Path() / "e.img", dos_ / "e:");
  }

  // Opens an existing object by its native name, or relative to `root`. A failure gives null, with
  // the reason in `status_out`, so tests can use the handle itself as the yes or no.
  HANDLE Open(const std::u16string& name, ACCESS_MASK access = GENERIC_READ | SYNCHRONIZE,
              ULONG options = FILE_SYNCHRONOUS_IO_NONALERT, HANDLE root = nullptr, NTSTATUS* status_out = nullptr) {
    UNICODE_STRING us{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                      const_cast<PWSTR>(name.data())};
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK iosb{};
    HANDLE handle = nullptr;
    // Sharing both reading and writing lets the handles of one test stand side by side. Tests of
    // narrower sharing modes make the native or Win32 call themselves.
    NTSTATUS status = NtCreateFile(&handle, access, &oa, &iosb, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   FILE_OPEN, options, nullptr, 0);
    if (status_out) *status_out = status;
    return NT_SUCCESS(status) ? handle : nullptr;
  }

  std::vector<std::uint8_t> ReadAll(HANDLE file, std::size_t size) {
    // The 64 spare bytes let a file that reads longer than expected show it, since the result is
    // then cut to the count the read reports.
    std::vector<std::uint8_t> bytes(size + 64);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER offset;
    // An explicit offset makes the result independent of any position the handle has reached.
    offset.QuadPart = 0;
    EXPECT_EQ(NtReadFile(file, nullptr, nullptr, nullptr, &iosb, bytes.data(), static_cast<ULONG>(bytes.size()),
                         &offset, nullptr),
              STATUS_SUCCESS);
    bytes.resize(iosb.Information);
    return bytes;
  }

  // The suite's state is static because gtest builds a new fixture object for each test.
  static inline iotest::TempFolder* folder_ = nullptr;
  static inline iotest::FileSet fat_files_, ntfs_files_;
  std::unique_ptr<iotest::TempFolder> temp_;
  std::filesystem::path dos_;
};

// Opens D: under six spellings and asks each handle for the volume's length, then goes from volume
// names back to the drive letter.
TEST_F(IoManagerTest, EveryNameOfAVolumeReachesIt) {
  WCHAR guid_name[64];
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"D:\\", guid_name, 64));
  std::u16string guid(guid_name);
  // Eleven characters up to the brace, 36 of the GUID, the closing brace and a backslash make 49.
  ASSERT_EQ(guid.size(), 49u);
  EXPECT_EQ(guid.substr(0, 11), u"\\\\?\\Volume{");
  // The mount point must end in a backslash; the bare drive letter is refused.
  EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(u"D:", guid_name, 64));
  // The volume name is cut to 48 characters because its last backslash would name the root folder
  // instead of the volume.
  const std::u16string names[] = {Win32ToNtName(u"\\\\.\\D:"),
                                  u"\\??\\d:",
                                  u"\\DosDevices\\D:",
                                  u"\\GLOBAL??\\D:",
                                  Win32ToNtName(guid.substr(0, 48)),
                                  u"\\Device\\HarddiskVolume4"};
  for (const auto& name : names) {
    NTSTATUS status;
    HANDLE volume = Open(name, GENERIC_READ | SYNCHRONIZE, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, &status);
    ASSERT_TRUE(volume) << win::ToUtf8(name) << std::hex << status;
    GET_LENGTH_INFORMATION length{};
    DWORD returned = 0;
    EXPECT_TRUE(
        DeviceIoControl(volume, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr));
    // 8 MiB, the size of the FAT image. The NTFS image is larger, so a name that led to E: would
    // fail here.
    EXPECT_EQ(length.Length.QuadPart, 8192 * 1024);
    EXPECT_EQ(NtClose(volume), STATUS_SUCCESS);
  }
  NTSTATUS status;
  // There is no link for Q:, so the name itself is not found.
  EXPECT_FALSE(Open(u"\\??\\Q:", GENERIC_READ, 0, nullptr, &status));
  EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);

  // Volume enumeration and the way back from a volume name.
  WCHAR found[64];
  HANDLE find = FindFirstVolumeW(found, 64);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::u16string> volumes{found};
  while (FindNextVolumeW(find, found, 64)) volumes.push_back(found);
  // The enumeration ends with an error code of its own, which tells a finished list from a failed
  // call.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindVolumeClose(find));
  // One volume for each of C:, D: and E:.
  EXPECT_EQ(volumes.size(), 3u);
  EXPECT_NE(std::find(volumes.begin(), volumes.end(), guid), volumes.end());
  WCHAR paths[16];
  DWORD length = 0;
  ASSERT_TRUE(GetVolumePathNamesForVolumeNameW(guid_name, paths, 16, &length));
  // The answer is a list of strings closed by an empty one: three characters of the path and two
  // nulls make 5. The explicit lengths keep the nulls in the comparison.
  EXPECT_EQ(std::u16string(paths, length), std::u16string(u"D:\\\0\0", 5));

  // A volume name serves as a root, as the drive letter does.
  WCHAR file_system[16] = {};
  ASSERT_TRUE(GetVolumeInformationW(guid_name, nullptr, 0, nullptr, nullptr, nullptr, file_system, 16));
  EXPECT_EQ(std::u16string(file_system), u"FAT");
  EXPECT_EQ(GetDriveTypeW(guid_name), GetDriveTypeW(u"D:\\"));
  EXPECT_FALSE(GetVolumeInformationW(u"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\", nullptr, 0, nullptr,
                                     nullptr, nullptr, file_system, 16));
}

// Asks both image drives the same volume, storage and disk questions; only the file system name
// and the label differ.
TEST_F(IoManagerTest, VolumeAndDiskQueriesOnBothFileSystems) {
  for (auto [letter, fs_name] : {std::pair{u'D', u"FAT"}, std::pair{u'E', u"NTFS"}}) {
    HANDLE volume = Open(std::u16string(u"\\??\\") + letter + u":");
    ASSERT_TRUE(volume);
    // The answers are read in place as structures with 64-bit fields, hence the alignment. The
    // buffer is used for each query in turn, so an answer must be checked before the next call.
    alignas(8) std::uint8_t buffer[256];
    IO_STATUS_BLOCK iosb{};
    ASSERT_EQ(NtQueryVolumeInformationFile(volume, &iosb, buffer, sizeof buffer, FileFsAttributeInformation),
              STATUS_SUCCESS);
    auto* attributes = reinterpret_cast<FILE_FS_ATTRIBUTE_INFORMATION*>(buffer);
    // The name is not null-terminated and its length is in bytes, so half of it is the number of
    // characters.
    EXPECT_EQ(std::u16string(attributes->FileSystemName, attributes->FileSystemNameLength / 2), fs_name);
    ASSERT_EQ(NtQueryVolumeInformationFile(volume, &iosb, buffer, sizeof buffer, FileFsSizeInformation),
              STATUS_SUCCESS);
    auto* size = reinterpret_cast<FILE_FS_SIZE_INFORMATION*>(buffer);
    EXPECT_GT(size->TotalAllocationUnits.QuadPart, size->AvailableAllocationUnits.QuadPart);
    ASSERT_EQ(NtQueryVolumeInformationFile(volume, &iosb, buffer, sizeof buffer, FileFsVolumeInformation),
              STATUS_SUCCESS);
    auto* info = reinterpret_cast<FILE_FS_VOLUME_INFORMATION*>(buffer);
    EXPECT_EQ(std::u16string(info->VolumeLabel, info->VolumeLabelLength / 2), letter == u'D' ? u"CVXTEST" : u"CVXNTFS");

    // The storage property, in the 40 bytes callers ask for.
    STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
    STORAGE_DEVICE_DESCRIPTOR descriptor{};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor,
                                sizeof descriptor, &returned, nullptr));
    // The fields take 37 bytes, which alignment rounds up to 40.
    EXPECT_EQ(returned, 40u);
    EXPECT_EQ(descriptor.BusType, BusTypeFileBackedVirtual);
    DRIVE_LAYOUT_INFORMATION layout{};
    EXPECT_TRUE(
        DeviceIoControl(volume, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, &layout, sizeof layout, &returned, nullptr));
    EXPECT_EQ(layout.PartitionCount, 1u);

    // A bitmap too large for the buffer: the part that fits, and 234.
    STARTING_LCN_INPUT_BUFFER start{};
    // After the 16-byte header there is room for 16 bytes of bits, 128 clusters, far fewer than
    // either volume has.
    alignas(8) std::uint8_t bitmap[24 + 8];
    EXPECT_FALSE(DeviceIoControl(volume, FSCTL_GET_VOLUME_BITMAP, &start, sizeof start, bitmap, sizeof bitmap,
                                 &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    // The call fails, yet the buffer is filled to its end and the count says so.
    EXPECT_EQ(returned, sizeof bitmap);
    // Starts as 1 so that the 0 expected below must have been written by the call.
    ULONG dirty = 1;
    EXPECT_TRUE(DeviceIoControl(volume, FSCTL_IS_VOLUME_DIRTY, nullptr, 0, &dirty, sizeof dirty, &returned, nullptr));
    EXPECT_EQ(dirty, 0u);
    NtClose(volume);
  }
}

// Reaches the same NTFS files by path, by id and by stream, then lists the root folder and queries
// files through control codes.
TEST_F(IoManagerTest, FilesByPathByIdStreamsAndFolderListings) {
  HANDLE volume = Open(u"\\??\\E:");
  ASSERT_TRUE(volume);
  const auto& bytes = ntfs_files_.at("file3.dat");
  // The name is stored in lower case; OBJ_CASE_INSENSITIVE in Open lets the upper-case spelling
  // find it.
  HANDLE file = Open(u"\\??\\E:\\FILE3.DAT");
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadAll(file, bytes.size()), bytes);
  FILE_STANDARD_INFORMATION standard{};
  IO_STATUS_BLOCK iosb{};
  ASSERT_EQ(NtQueryInformationFile(file, &iosb, &standard, sizeof standard, FileStandardInformation), STATUS_SUCCESS);
  EXPECT_EQ(standard.EndOfFile.QuadPart, static_cast<LONGLONG>(bytes.size()));
  EXPECT_FALSE(standard.Directory);
  FILE_INTERNAL_INFORMATION internal{};
  ASSERT_EQ(NtQueryInformationFile(file, &iosb, &internal, sizeof internal, FileInternalInformation), STATUS_SUCCESS);

  // The same file by its id, relative to the volume handle.
  std::u16string id(4, u'\0');
  // The id is eight raw bytes laid over four UTF-16 units, so the name length Open works out is
  // the 8 that an open by id takes. The volume handle as root says which volume the id belongs to.
  std::memcpy(id.data(), &internal.IndexNumber.QuadPart, 8);
  HANDLE by_id = Open(id, GENERIC_READ | SYNCHRONIZE, FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_BY_FILE_ID, volume);
  ASSERT_TRUE(by_id);
  EXPECT_EQ(ReadAll(by_id, bytes.size()), bytes);

  // A stream relative to the file's handle; none relative to a file opened by id.
  HANDLE file2 = Open(u"\\??\\E:\\file2.dat");
  ASSERT_TRUE(file2);
  HANDLE stream = Open(u":extra", GENERIC_READ | SYNCHRONIZE, FILE_SYNCHRONOUS_IO_NONALERT, file2);
  ASSERT_TRUE(stream);
  EXPECT_EQ(ReadAll(stream, 5000), iotest::Pattern(9, 5000));
  NtClose(stream);
  NtClose(file2);
  NTSTATUS stream_status;
  // The root is a valid file that has no such stream, so the failure must be about the name.
  EXPECT_FALSE(Open(u":nosuch", GENERIC_READ, FILE_SYNCHRONOUS_IO_NONALERT, file, &stream_status));
  EXPECT_EQ(stream_status, STATUS_OBJECT_NAME_NOT_FOUND);
  FILE_INTERNAL_INFORMATION internal2{};
  // The id of file2.dat is needed next, and its first handle is closed already.
  HANDLE file2_again = Open(u"\\??\\E:\\file2.dat");
  ASSERT_EQ(NtQueryInformationFile(file2_again, &iosb, &internal2, sizeof internal2, FileInternalInformation),
            STATUS_SUCCESS);
  NtClose(file2_again);
  std::u16string id2(4, u'\0');
  std::memcpy(id2.data(), &internal2.IndexNumber.QuadPart, 8);
  // A handle opened by id serves as the root of a stream name just as one opened by path does. The
  // stream is spelled here with its type, :extra:$DATA, and must be the same one.
  HANDLE file2_by_id =
      Open(id2, GENERIC_READ | SYNCHRONIZE, FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_BY_FILE_ID, volume);
  ASSERT_TRUE(file2_by_id);
  HANDLE stream_by_id = Open(u":extra:$DATA", GENERIC_READ | SYNCHRONIZE, FILE_SYNCHRONOUS_IO_NONALERT, file2_by_id);
  ASSERT_TRUE(stream_by_id);
  EXPECT_EQ(ReadAll(stream_by_id, 5000), iotest::Pattern(9, 5000));
  NtClose(stream_by_id);
  NtClose(file2_by_id);
  EXPECT_FALSE(Open(u":nosuch", GENERIC_READ, FILE_SYNCHRONOUS_IO_NONALERT, by_id, &stream_status));
  EXPECT_EQ(stream_status, STATUS_OBJECT_NAME_NOT_FOUND);

  // Synchronous reads without an offset continue where the last one ended.
  HANDLE again = Open(u"\\??\\E:\\file3.dat");
  // A new handle starts at position 0. The first read has no offset and takes bytes 0 to 99, so
  // the second must return 100 to 199.
  std::vector<std::uint8_t> first(100), second(100);
  ASSERT_EQ(NtReadFile(again, nullptr, nullptr, nullptr, &iosb, first.data(), 100, nullptr, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(NtReadFile(again, nullptr, nullptr, nullptr, &iosb, second.data(), 100, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), bytes.begin() + 100));

  // Folder listing, one entry per call, with a mask and a restart.
  HANDLE root = Open(u"\\??\\E:\\", GENERIC_READ | SYNCHRONIZE, FILE_SYNCHRONOUS_IO_NONALERT | FILE_DIRECTORY_FILE);
  ASSERT_TRUE(root);
  std::vector<std::u16string> listed;
  alignas(8) std::uint8_t entry[1024];
  std::u16string mask = u"file1*";
  UNICODE_STRING mask_string{static_cast<USHORT>(mask.size() * 2), static_cast<USHORT>(mask.size() * 2), mask.data()};
  // The first TRUE asks for a single entry, the last for a start from the beginning. The calls in
  // the loop pass no mask, so the one given here must stay with the handle.
  NTSTATUS status = NtQueryDirectoryFile(root, nullptr, nullptr, nullptr, &iosb, entry, sizeof entry,
                                         FileIdBothDirectoryInformation, TRUE, &mask_string, TRUE);
  while (status == STATUS_SUCCESS) {
    auto* info = reinterpret_cast<FILE_ID_BOTH_DIR_INFORMATION*>(entry);
    listed.emplace_back(info->FileName, info->FileNameLength / 2);
    // With one entry to a call there is no next one to point to.
    EXPECT_EQ(info->NextEntryOffset, 0u);
    status = NtQueryDirectoryFile(root, nullptr, nullptr, nullptr, &iosb, entry, sizeof entry,
                                  FileIdBothDirectoryInformation, TRUE, nullptr, FALSE);
  }
  EXPECT_EQ(status, STATUS_NO_MORE_FILES);
  // The order is part of the check: a dot sorts before a digit, so file1.dat comes ahead of
  // file10.dat.
  EXPECT_EQ(listed, (std::vector<std::u16string>{u"file1.dat", u"file10.dat", u"file11.dat"}));
  // The mask counts on the first query and on a restart only: a caller that
  // passes it again on every call goes on through the listing, and a
  // restart with another mask starts over with that one.
  for (const auto& [restart_mask, expected] : std::vector<std::pair<std::u16string, std::vector<std::u16string>>>{
           {u"FILE1*", {u"file1.dat", u"file10.dat", u"file11.dat"}}, {u"file2*", {u"file2.dat"}}}) {
    mask = restart_mask;
    // Built again after each assignment, since the new mask has its own length and may have a new
    // buffer.
    mask_string = {static_cast<USHORT>(mask.size() * 2), static_cast<USHORT>(mask.size() * 2), mask.data()};
    listed.clear();
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
      status = NtQueryDirectoryFile(root, nullptr, nullptr, nullptr, &iosb, entry, sizeof entry,
                                    FileIdBothDirectoryInformation, TRUE, &mask_string, restart);
      // The cap stops the loop if each call began the listing anew; the status would then still be
      // success and fail the check below.
      if (status != STATUS_SUCCESS || listed.size() > 20) break;
      auto* info = reinterpret_cast<FILE_ID_BOTH_DIR_INFORMATION*>(entry);
      listed.emplace_back(info->FileName, info->FileNameLength / 2);
    }
    EXPECT_EQ(status, STATUS_NO_MORE_FILES);
    EXPECT_EQ(listed, expected);
  }

  // The master file table by its name, as the engine opens it.
  HANDLE mft = Open(u"\\??\\E:\\$Mft");
  ASSERT_TRUE(mft);
  NTFS_VOLUME_DATA_BUFFER data{};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &returned, nullptr));
  STARTING_VCN_INPUT_BUFFER vcn{};
  // Room for three extents. A table with more answers ERROR_MORE_DATA, which is accepted because
  // the check needs just the first extent.
  alignas(8) std::uint8_t runs[64];
  EXPECT_TRUE(
      DeviceIoControl(mft, FSCTL_GET_RETRIEVAL_POINTERS, &vcn, sizeof vcn, runs, sizeof runs, &returned, nullptr) ||
      GetLastError() == ERROR_MORE_DATA);
  // Two independent answers must agree: the first cluster of $Mft as a file and the table's start
  // in the volume data.
  EXPECT_EQ(reinterpret_cast<RETRIEVAL_POINTERS_BUFFER*>(runs)->Extents[0].Lcn.QuadPart, data.MftStartLcn.QuadPart);
  NtClose(mft);

  // Marking a handle, and asking for the compression state it has.
  MARK_HANDLE_INFO mark{};
  mark.VolumeHandle = volume;
  EXPECT_TRUE(DeviceIoControl(file, FSCTL_MARK_HANDLE, &mark, sizeof mark, nullptr, 0, &returned, nullptr));
  USHORT none = COMPRESSION_FORMAT_NONE;
  EXPECT_TRUE(DeviceIoControl(file, FSCTL_SET_COMPRESSION, &none, sizeof none, nullptr, 0, &returned, nullptr));
  // A file not marked sparse is allocated through its whole length.
  FILE_ALLOCATED_RANGE_BUFFER whole{}, allocated[5]{};
  // The range asked for is 1 TiB, far past the end of the file, so the answer has to be cut to the
  // file's size.
  whole.Length.QuadPart = 1LL << 40;
  ASSERT_TRUE(DeviceIoControl(file, FSCTL_QUERY_ALLOCATED_RANGES, &whole, sizeof whole, allocated, sizeof allocated,
                              &returned, nullptr));
  // One range came back although five would fit, so the file is reported as a single piece.
  ASSERT_EQ(returned, sizeof allocated[0]);
  EXPECT_EQ(allocated[0].FileOffset.QuadPart, 0);
  LARGE_INTEGER size{};
  EXPECT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(allocated[0].Length.QuadPart, size.QuadPart);

  NTSTATUS open_status;
  EXPECT_FALSE(Open(u"\\??\\E:\\missing.dat", GENERIC_READ, 0, nullptr, &open_status));
  EXPECT_EQ(open_status, STATUS_OBJECT_NAME_NOT_FOUND);
  // The file exists, so asking for it as a folder must fail for its kind and not for its name.
  EXPECT_FALSE(Open(u"\\??\\E:\\file1.dat", GENERIC_READ, FILE_DIRECTORY_FILE, nullptr, &open_status));
  EXPECT_EQ(open_status, STATUS_NOT_A_DIRECTORY);
  for (HANDLE h : {root, again, by_id, file, volume}) NtClose(h);
}

// Makes five fragmented FAT files contiguous through the Win32 call, then lets outside tools judge
// the image.
TEST_F(IoManagerTest, MoveFileThroughDeviceIoControlLeavesTheImageClean) {
  HANDLE volume = Open(Win32ToNtName(u"\\\\.\\D:"), GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE);
  ASSERT_TRUE(volume);
  int moved = 0;
  for (const auto& [name, bytes] : fat_files_) {
    std::u16string path = u"\\??\\D:\\" + win::FromUtf8(name);
    HANDLE file = Open(path);
    ASSERT_TRUE(file) << name;
    STARTING_VCN_INPUT_BUFFER vcn{};
    // Room for 16 extents. The call must succeed outright, so a file with more would stop the test
    // here.
    alignas(8) std::uint8_t out[16 + 16 * 16];
    DWORD returned = 0;
    ASSERT_TRUE(
        DeviceIoControl(file, FSCTL_GET_RETRIEVAL_POINTERS, &vcn, sizeof vcn, out, sizeof out, &returned, nullptr));
    auto* rp = reinterpret_cast<RETRIEVAL_POINTERS_BUFFER*>(out);
    if (rp->ExtentCount > 1) {
      // The list starts at VCN 0, so the end of the last extent is the file's cluster count.
      const LONGLONG clusters = rp->Extents[rp->ExtentCount - 1].NextVcn.QuadPart;
      // The free clusters at the end of the volume.
      std::vector<std::uint8_t> bitmap(24 + 8192);
      STARTING_LCN_INPUT_BUFFER start{};
      ASSERT_TRUE(DeviceIoControl(volume, FSCTL_GET_VOLUME_BITMAP, &start, sizeof start, bitmap.data(),
                                  static_cast<DWORD>(bitmap.size()), &returned, nullptr));
      auto* vb = reinterpret_cast<VOLUME_BITMAP_BUFFER*>(bitmap.data());
      // Each file gets a place 16 clusters below the one before, counted from the end. With 8000
      // clusters, a 10-cluster file goes to 7989 to 7998 as the first and to 7957 to 7966 as the
      // third. Files of up to 16 clusters therefore do not meet.
      LONGLONG target = vb->BitmapSize.QuadPart - clusters - 1 - moved * 16;
      LONGLONG next = 0;
      // Moving one run leaves the VCNs of the others as they were, so the list read before the
      // first move serves for them all.
      for (DWORD i = 0; i < rp->ExtentCount; ++i) {
        // The request goes to the volume's handle and names the file by its own open handle.
        MOVE_FILE_DATA move{file, {}, {}, 0};
        move.StartingVcn.QuadPart = next;
        move.StartingLcn.QuadPart = target + next;
        move.ClusterCount = static_cast<DWORD>(rp->Extents[i].NextVcn.QuadPart - next);
        ASSERT_TRUE(DeviceIoControl(volume, FSCTL_MOVE_FILE, &move, sizeof move, nullptr, 0, &returned, nullptr))
            << GetLastError();
        next = rp->Extents[i].NextVcn.QuadPart;
      }
      ++moved;
      ASSERT_TRUE(
          DeviceIoControl(file, FSCTL_GET_RETRIEVAL_POINTERS, &vcn, sizeof vcn, out, sizeof out, &returned, nullptr));
      // `rp` points into `out`, which the call above has just filled again, so this is the new
      // layout.
      EXPECT_EQ(rp->ExtentCount, 1u);
      // Read through the handle opened before the moves: it must follow the clusters to their new
      // place.
      EXPECT_EQ(ReadAll(file, bytes.size()), bytes);
    }
    NtClose(file);
    if (moved == 5) break;
  }
  EXPECT_EQ(moved, 5);
  // A move naming a handle that is not a file of this volume.
  MOVE_FILE_DATA bad{volume, {}, {}, 1};
  DWORD returned;
  // The volume's own handle is valid but stands for no file, so the error is about the handle in
  // the request, not about the clusters.
  EXPECT_FALSE(DeviceIoControl(volume, FSCTL_MOVE_FILE, &bad, sizeof bad, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Closed before fsck.fat and the comparison read the image file directly.
  NtClose(volume);
  // With -n the checker changes nothing, so exit code 0 means the moves themselves left the file
  // system consistent.
  auto fsck = iotest::Run("fsck.fat -n " + Quote(temp_->Path() / "d.img"));
  EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
  EXPECT_EQ(iotest::CompareFatWithMcopy(temp_->Path() / "d.img", fat_files_, temp_->Path() / "out"),
            std::vector<std::string>{});
}

// Follows one volume handle through refused lock, lock, unlock and dismount, and checks at each
// stage what other handles may do.
TEST_F(IoManagerTest, LockUnlockAndDismount) {
  HANDLE volume = Open(u"\\??\\D:", GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE);
  ASSERT_TRUE(volume);
  HANDLE file = Open(u"\\??\\D:\\" + win::FromUtf8(fat_files_.begin()->first));
  ASSERT_TRUE(file);
  DWORD returned;
  // An open file keeps the volume from being locked.
  EXPECT_FALSE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  NtClose(file);
  ASSERT_TRUE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  NTSTATUS status;
  // The lock belongs to the handle that took it, so even this process cannot open the root folder
  // by another.
  EXPECT_FALSE(Open(u"\\??\\D:\\", GENERIC_READ, 0, nullptr, &status));
  EXPECT_EQ(status, STATUS_ACCESS_DENIED);
  // The locking handle reads and writes sectors.
  std::uint8_t boot[512];
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  ASSERT_EQ(NtReadFile(volume, nullptr, nullptr, nullptr, &iosb, boot, 512, &zero, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(boot[510], 0x55);
  // Writes back the bytes just read, so the test can show that the write is allowed without
  // changing the volume.
  EXPECT_EQ(NtWriteFile(volume, nullptr, nullptr, nullptr, &iosb, boot, 512, &zero, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  // A second unlock has nothing to release. The native call is used to see the exact status.
  EXPECT_EQ(NtFsControlFile(volume, nullptr, nullptr, nullptr, &iosb, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0),
            STATUS_NOT_LOCKED);
  // The handle was opened for writing, yet after the unlock the same write is refused: sector
  // writes need the lock here.
  EXPECT_EQ(NtWriteFile(volume, nullptr, nullptr, nullptr, &iosb, boot, 512, &zero, nullptr), STATUS_ACCESS_DENIED);

  // Dismount cuts off files opened before it; new opens mount again.
  HANDLE before = Open(u"\\??\\D:\\" + win::FromUtf8(fat_files_.begin()->first));
  ASSERT_TRUE(before);
  // Unlike the lock, the dismount goes through while a file is open.
  ASSERT_TRUE(DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  std::uint8_t byte;
  // The old handle stays valid to close, but reads through it fail from now on.
  EXPECT_EQ(NtReadFile(before, nullptr, nullptr, nullptr, &iosb, &byte, 1, &zero, nullptr), STATUS_VOLUME_DISMOUNTED);
  HANDLE after = Open(u"\\??\\D:\\" + win::FromUtf8(fat_files_.begin()->first));
  ASSERT_TRUE(after);
  // The whole file reads back through the new handle, so the volume was mounted again by the open
  // alone.
  EXPECT_EQ(ReadAll(after, fat_files_.begin()->second.size()), fat_files_.begin()->second);
  for (HANDLE h : {after, before, volume}) NtClose(h);
}

// A control device whose driver answers later, from another thread.
class CLaterDriver : public IDriver {
 public:
  NTSTATUS Dispatch(CDeviceObject&, const IrpPtr& irp) override {
    // Requests of other kinds, such as the open and close of the device, succeed at once.
    if (irp->major != EIrpMajor::kDeviceControl) return STATUS_SUCCESS;
    // The lambda takes its own copy of `irp`, since the parameter is a reference that may be gone
    // when the thread runs. The driver has one thread slot, so it can take one control request
    // before Release: assigning over a joinable thread ends the program.
    worker_ = std::thread([this, irp] {
      std::unique_lock<std::mutex> lock(mutex_);
      // Testing the flag in the wait means that a Release which comes before the thread gets here
      // is not lost.
      cv_.wait(lock, [this] { return release_; });
      // The answer is stored before the request completes, because completion is what tells the
      // caller to look at it.
      static_cast<std::uint32_t*>(irp->out)[0] = 4;
      CompleteRequest(irp, STATUS_SUCCESS, 4);
    });
    return STATUS_PENDING;
  }
  // Sets the flag under the lock, wakes the worker and joins it. When this returns,
  // CompleteRequest has run.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }

 private:
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool release_ = false;
};

// Follows one request from STATUS_PENDING to its completion, with the driver held back until the
// test has looked at the pending state.
TEST_F(IoManagerTest, PendingRequestsCompleteThroughTheEvent) {
  auto driver = std::make_shared<CLaterDriver>();
  auto device = std::make_shared<CDeviceObject>(u"\\Device\\LaterControl", FILE_DEVICE_UNKNOWN, driver);
  RegisterDevice(device);
  // The link makes the device reachable as \\.\LaterControl; the open below uses lower case and
  // must still find it.
  CreateSymbolicLink(u"\\??\\LaterControl", u"\\Device\\LaterControl");
  // Options 0 leave out synchronous I/O, so the call can return while the request is pending
  // instead of waiting for it.
  HANDLE control = Open(Win32ToNtName(u"\\\\.\\latercontrol"), FILE_READ_ATTRIBUTES, 0);
  ASSERT_TRUE(control);
  // A manual-reset event, not signalled at first, so the check with no wait below tells whether
  // the request has completed.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  IO_STATUS_BLOCK iosb{};
  // A value no completion here would write, so finding it later shows that the status block is
  // untouched while the request is pending.
  iosb.Status = 12345;
  std::uint32_t answer = 0;
  EXPECT_EQ(
      NtDeviceIoControlFile(control, event, nullptr, nullptr, &iosb, 0xC87D3948, nullptr, 0, &answer, sizeof answer),
      STATUS_PENDING);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_EQ(iosb.Status, 12345);
  // Up to here the worker cannot finish, so the two checks above do not depend on timing.
  driver->Release();
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(iosb.Information, 4u);
  EXPECT_EQ(answer, 4u);
  EXPECT_EQ(WaitForSingleObject(control, 0), WAIT_OBJECT_0);  // the file is signalled too
  CloseHandle(event);
  NtClose(control);
  // Undoes the registrations made by this test, so that later tests in the process do not meet its
  // device.
  DeleteSymbolicLink(u"\\??\\LaterControl");
  UnregisterDevice(device);
}

// A file system registered later is asked first, as a driver would be.
class CDirtyFileSystem : public IFileSystem, public IDriver {
 public:
  NTSTATUS Mount(const VolumeDevicePtr& volume, DevicePtr* fs_device) override {
    // This status says the volume is not of its kind, so the next file system is asked; E: reaches
    // the platform's NTFS that way.
    if (volume->letter != 'D') return STATUS_UNRECOGNIZED_VOLUME;
    ++mounts;
    *fs_device = std::make_shared<CDeviceObject>(u"\\Device\\DirtyFs", FILE_DEVICE_DISK_FILE_SYSTEM,
                                                 std::shared_ptr<IDriver>(shared_from_this_driver()));
    return STATUS_SUCCESS;
  }
  // Answers the dirty query with its own mark, by which the test knows who handled it. Other
  // requests succeed with nothing done, enough to open and close the volume.
  NTSTATUS Dispatch(CDeviceObject&, const IrpPtr& irp) override {
    if (irp->major == EIrpMajor::kFileSystemControl && irp->code == FSCTL_IS_VOLUME_DIRTY) {
      *static_cast<ULONG*>(irp->out) = VOLUME_IS_DIRTY;
      // The number of bytes stored in the output, one ULONG.
      irp->information = 4;
    }
    return STATUS_SUCCESS;
  }
  std::shared_ptr<IDriver> shared_from_this_driver() { return self.lock(); }
  // The owner sets this before registering the object, so that Mount can hand out a shared pointer
  // to it as the device's driver. A strong pointer here would make the object keep itself alive.
  std::weak_ptr<CDirtyFileSystem> self;
  int mounts = 0;
};

// Opens D: with the extra file system registered and again after it is gone; the dirty flag tells
// which one answered.
TEST_F(IoManagerTest, ARegisteredFileSystemMountsInPlaceOfThePlatformsOwn) {
  auto fs = std::make_shared<CDirtyFileSystem>();
  fs->self = fs;
  RegisterFileSystem(fs);
  ULONG dirty = 0;
  DWORD returned;
  HANDLE volume = Open(u"\\??\\D:");
  ASSERT_TRUE(volume);
  EXPECT_TRUE(DeviceIoControl(volume, FSCTL_IS_VOLUME_DIRTY, nullptr, 0, &dirty, sizeof dirty, &returned, nullptr));
  EXPECT_EQ(dirty, VOLUME_IS_DIRTY);
  // One open has led to one mount.
  EXPECT_EQ(fs->mounts, 1);
  HANDLE other = Open(u"\\??\\E:");  // not its kind: the platform's NTFS
  ASSERT_TRUE(other);
  EXPECT_TRUE(DeviceIoControl(other, FSCTL_IS_VOLUME_DIRTY, nullptr, 0, &dirty, sizeof dirty, &returned, nullptr));
  // The variable still held the mark from D:, so the 0 must come from this query.
  EXPECT_EQ(dirty, 0u);
  NtClose(other);
  NtClose(volume);
  // The volume is closed before this, so the next open of D: has to mount it afresh and gets the
  // platform's file system.
  UnregisterFileSystem(fs);
  volume = Open(u"\\??\\D:");
  EXPECT_TRUE(DeviceIoControl(volume, FSCTL_IS_VOLUME_DIRTY, nullptr, 0, &dirty, sizeof dirty, &returned, nullptr));
  EXPECT_EQ(dirty, 0u);
  NtClose(volume);
}

// The Win32 file API reaches image drives and volumes through the I/O manager.
TEST_F(IoManagerTest, Win32FileCallsOnImageDrives) {
  HANDLE volume = CreateFileW(u"\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  NTFS_VOLUME_DATA_BUFFER data{};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &returned, nullptr));
  // Ten 64-bit fields and four 32-bit ones: 80 + 16 = 96 bytes.
  EXPECT_EQ(returned, 96u);
  EXPECT_EQ(data.BytesPerCluster, 4096u);
  CloseHandle(volume);

  const auto& bytes = ntfs_files_.at("file3.dat");
  HANDLE file = CreateFileW(u"E:\\file3.dat", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  // Ten bytes more than the file has, so the read must stop at its end and report the shorter
  // count.
  std::vector<std::uint8_t> read(bytes.size() + 10);
  DWORD done = 0;
  ASSERT_TRUE(ReadFile(file, read.data(), static_cast<DWORD>(read.size()), &done, nullptr));
  read.resize(done);
  EXPECT_EQ(read, bytes);
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(file, &info));
  // The low half of the size is enough for a file that fits a 16 MiB image.
  EXPECT_EQ(info.nFileSizeLow, bytes.size());
  CloseHandle(file);

  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(u"E:\\file1*", &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE) << GetLastError();
  std::vector<std::u16string> names{found.cFileName};
  while (FindNextFileW(find, &found)) names.push_back(found.cFileName);
  FindClose(find);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"file1.dat", u"file10.dat", u"file11.dat"}));

  WCHAR label[64], fs_name[64];
  DWORD serial = 0, max_length = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationW(u"D:\\", label, 64, &serial, &max_length, &flags, fs_name, 64)) << GetLastError();
  EXPECT_EQ(std::u16string(label), u"CVXTEST");
  EXPECT_EQ(std::u16string(fs_name), u"FAT");
  EXPECT_EQ(serial, 0x1234ABCDu);
  ULARGE_INTEGER free_to_caller{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"E:\\", &free_to_caller, &total, &free));
  // 16 MiB hold 4096 clusters of 4096 bytes, and the volume counts one fewer, 4095 or 16773120
  // bytes: NTFS keeps the last sector for the copy of its boot sector.
  EXPECT_EQ(total.QuadPart, 16ull * 1024 * 1024 / 4096 * 4096 - 4096);
  EXPECT_GT(free.QuadPart, 0u);
}

// A removable drive reports itself as one, and as a USB device.
TEST_F(IoManagerTest, RemovableDrivesAreUsbDevices) {
  // Attached while running and with its type given, unlike the drives that SetUp makes with links.
  // It uses the same image as D:.
  ASSERT_EQ(win::fs::AttachDrive('F', temp_->Path() / "d.img", DRIVE_REMOVABLE), ERROR_SUCCESS);
  EXPECT_EQ(GetDriveTypeW(u"F:\\"), DRIVE_REMOVABLE);
  // Access 0 asks for no reading or writing, and is enough to query the device.
  HANDLE volume = CreateFileW(u"\\\\.\\F:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
  STORAGE_DEVICE_DESCRIPTOR descriptor{};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor,
                              sizeof descriptor, &returned, nullptr));
  EXPECT_EQ(descriptor.BusType, BusTypeUsb);
  EXPECT_TRUE(descriptor.RemovableMedia);
  CloseHandle(volume);
}

// While another process writes the image, moves here fail with a sharing
// violation instead of making a second writer.
TEST_F(IoManagerTest, AnotherProcessWritingTheImageRefusesMoves) {
  // Two pipes set the order: on `ready` the child says that it has the image open, on `release`
  // the parent lets it go.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const auto image = temp_->Path() / "d.img";
  pid_t pid = ::fork();
  if (pid == 0) {
    // Held open until the child exits. Leaving through _exit skips destructors and the test
    // framework's own ending; the system then closes the files.
    std::unique_ptr<CBlockDevice> writer;
    char c = CBlockDevice::Open(image, true, &writer) == STATUS_SUCCESS ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(2);
    if (::read(release[0], &c, 1) != 1) ::_exit(3);
    ::_exit(0);
  }
  char c = 0;
  // Waits for the child's answer; without it the move could run before the second writer exists.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // Opening for writing succeeds even now. The refusal comes with the move, the first request that
  // has to change the image.
  HANDLE volume = Open(u"\\??\\D:", GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE);
  ASSERT_TRUE(volume);
  HANDLE file = Open(u"\\??\\D:\\" + win::FromUtf8(fat_files_.begin()->first));
  ASSERT_TRUE(file);
  MOVE_FILE_DATA move{file, {}, {}, 1};
  move.StartingLcn.QuadPart = 8000;
  DWORD returned;
  EXPECT_FALSE(DeviceIoControl(volume, FSCTL_MOVE_FILE, &move, sizeof move, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Reading goes on meanwhile.
  EXPECT_EQ(ReadAll(file, fat_files_.begin()->second.size()), fat_files_.begin()->second);
  // Lets the child end, and the wait after it collects the process.
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  NtClose(file);
  NtClose(volume);
}

// A lock holds against other processes: it fails while another process has
// the volume open, and keeps others out while it lasts.
TEST_F(IoManagerTest, LocksHoldAcrossProcesses) {
  // The bytes on the pipes make a fixed sequence: the child opens the volume ("o"), the parent
  // fails to lock and sends "1", the child closes ("c"), the parent locks and sends "2", and the
  // child tries again and reports "d" when it was kept out.
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    char c;
    // Opened after the fork, so the handle is the child's own and not one inherited from the
    // parent.
    HANDLE volume = Open(u"\\??\\D:");
    if (::write(to_parent[1], volume ? "o" : "f", 1) != 1) ::_exit(2);
    if (::read(to_child[0], &c, 1) != 1) ::_exit(3);
    NtClose(volume);
    if (::write(to_parent[1], "c", 1) != 1) ::_exit(2);
    if (::read(to_child[0], &c, 1) != 1) ::_exit(3);
    NTSTATUS status = STATUS_SUCCESS;
    HANDLE again = Open(u"\\??\\D:", GENERIC_READ, 0, nullptr, &status);
    // Being refused is not enough: the reason must be the lock, so another status is reported as
    // "x".
    if (::write(to_parent[1], !again && status == STATUS_ACCESS_DENIED ? "d" : "x", 1) != 1) ::_exit(2);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'o');
  HANDLE volume = Open(u"\\??\\D:", GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE);
  ASSERT_TRUE(volume);
  DWORD returned;
  EXPECT_FALSE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_EQ(::write(to_child[1], "1", 1), 1);
  // Waits until the child has closed its handle, or the lock could still be refused.
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  EXPECT_TRUE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  ASSERT_EQ(::write(to_child[1], "2", 1), 1);
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(c, 'd');
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The lock is kept until the child has finished its second attempt and ended.
  EXPECT_TRUE(DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
  NtClose(volume);
}

// Sharing between handles of a volume's files and of the volume itself.
TEST_F(IoManagerTest, SharingModesHoldBetweenHandles) {
  // Calls NtOpenFile directly because the fixture's Open shares reading and writing each time. The
  // one name serves all the opens of the file below.
  const std::u16string name = u"\\??\\E:\\file4.dat";
  UNICODE_STRING us{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                    const_cast<PWSTR>(name.data())};
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK iosb{};
  HANDLE exclusive = nullptr, second = nullptr, attributes = nullptr;
  // Share 0 allows no other use of the data while this handle is open.
  ASSERT_EQ(NtOpenFile(&exclusive, GENERIC_READ, &oa, &iosb, 0, FILE_SYNCHRONOUS_IO_NONALERT), STATUS_SUCCESS);
  // The second caller shares everything and still fails: what the first one allowed counts as
  // well.
  EXPECT_EQ(
      NtOpenFile(&second, GENERIC_READ, &oa, &iosb, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_SYNCHRONOUS_IO_NONALERT),
      STATUS_SHARING_VIOLATION);
  // Opening for attributes only is no use of the data.
  ASSERT_EQ(NtOpenFile(&attributes, FILE_READ_ATTRIBUTES, &oa, &iosb, FILE_SHARE_READ | FILE_SHARE_WRITE, 0),
            STATUS_SUCCESS);
  NtClose(attributes);
  NtClose(exclusive);
  // Alone again, the same read open succeeds, so closing gave the file back.
  ASSERT_EQ(NtOpenFile(&second, GENERIC_READ, &oa, &iosb, FILE_SHARE_READ, FILE_SYNCHRONOUS_IO_NONALERT),
            STATUS_SUCCESS);
  HANDLE writer = nullptr;
  // Both sides would allow reading, but `second` does not share writing, so the write access is
  // what fails.
  EXPECT_EQ(NtOpenFile(&writer, GENERIC_READ | GENERIC_WRITE, &oa, &iosb, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       FILE_SYNCHRONOUS_IO_NONALERT),
            STATUS_SHARING_VIOLATION);
  NtClose(second);

  // The same rule for the volume itself: an exclusive handle keeps out one that shares everything.
  HANDLE volume = CreateFileW(u"\\\\.\\E:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  EXPECT_EQ(
      CreateFileW(u"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr),
      INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(volume);
}

// Sharing modes hold across processes: another process's handles keep this
// one out as its own would, per file and stream, and free the file when
// that process ends, however it ends.
TEST_F(IoManagerTest, SharingModesHoldAcrossProcesses) {
  struct Case {
    const char16_t* name;
    DWORD access, share;
    bool opens;
  };
  // The other process holds each file for reading and shares only reading.
  const std::vector<std::u16string> held = {u"E:\\file5.dat", u"D:\\" + win::FromUtf8(fat_files_.begin()->first)};
  // The refused opens either do not share the reading the child is doing or want the writing it
  // does not share. The upper-case name must count as the same file, attribute access does not
  // conflict, and file6.dat is not held at all. One row points into `held`, which must outlive the
  // table.
  const Case cases[] = {
      {u"E:\\file5.dat", GENERIC_READ, 0, false},
      {u"E:\\FILE5.DAT", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {u"E:\\file5.dat", GENERIC_READ, FILE_SHARE_READ, true},
      {u"E:\\file5.dat", FILE_READ_ATTRIBUTES, 0, true},
      {held[1].c_str(), GENERIC_READ, 0, false},
      {u"E:\\file6.dat", GENERIC_READ, 0, true},
  };
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Without the parent's ends, the child sees the parent go.
    ::close(to_child[1]);
    ::close(to_parent[0]);
    char answer = 'o';  // or the number of the file that did not open
    // The handles are dropped on purpose: they stay open until the process ends, and that is what
    // the last part of the test needs.
    for (std::size_t i = 0; i < held.size(); ++i)
      if (CreateFileW(held[i].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr) ==
          INVALID_HANDLE_VALUE)
        answer = static_cast<char>('0' + i);
    if (::write(to_parent[1], &answer, 1) != 1) ::_exit(2);
    char c;
    // Returns on the parent's byte, or with 0 when the parent is gone, because the child has
    // closed its copy of the writing end.
    if (::read(to_child[0], &c, 1) != 1) ::_exit(3);
    ::_exit(0);  // the handles go with the process
  }
  char c = 0;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'o');
  for (const auto& t : cases) {
    HANDLE h = CreateFileW(t.name, t.access, t.share, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, t.opens) << win::ToUtf8(t.name) << " share " << t.share;
    if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
    else
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << win::ToUtf8(t.name);
  }
  ASSERT_EQ(::write(to_child[1], "x", 1), 1);
  int status = 0;
  // The child must have ended before the files are opened again, or its handles could still be in
  // the way.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  for (const auto& name : held) {
    // Reading and writing with share 0 conflicts with any data handle left over, so success shows
    // that the child's handles and those of the table have all gone.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << win::ToUtf8(name);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
}

}  // namespace
