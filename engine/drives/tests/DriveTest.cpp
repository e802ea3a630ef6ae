// The drive object: its settings stream byte for byte and against damaged
// streams, the excluded list with the machine's unmovable entries, the
// dirty flag, the live facts of a drive letter; the display names, the
// version classes and the firmware date rule of the volume helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "engine/drives/Drive.h"
#include "engine/drives/DriveManager.h"
#include "engine/drives/VolumeInformation.h"
#include "engine/server/tests/EngineTestSupport.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/oleauto.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComObject;
using win::atl::CComPtr;

// Reset runs before the drive is handed out, so a test starts from the reset settings and a clear
// dirty flag. Tests that need other values put them afterwards.
CComPtr<IDrive> NewDrive() {
  CComPtr<IDrive> drive;
  EXPECT_EQ(CComObject<CDrive>::CreateInstance(IID_IDrive, reinterpret_cast<void**>(&drive)), S_OK);
  drive->Reset();
  return drive;
}

// Saves into a memory stream that frees its block when released. Save leaves the position behind
// the last byte written, so the stream is sized with Stat and rewound before it is read back.
// Without the Seek the read would start at the end and the vector would stay all zeros.
std::vector<BYTE> SaveBytes(IDrive* drive) {
  CComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  win::atl::CComQIPtr<IPersistStream> persist(drive);
  EXPECT_EQ(persist->Save(stream, TRUE), S_OK);
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG got = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
  return bytes;
}

// The answer of Load is returned unchecked so that the caller decides what to expect. The stream
// is rewound after the write because Load reads from the current position, not from the start.
HRESULT LoadBytes(IDrive* drive, const std::vector<BYTE>& bytes) {
  CComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG written = 0;
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  win::atl::CComQIPtr<IPersistStream> persist(drive);
  return persist->Load(stream);
}

std::vector<std::u16string> Excluded(IDrive* drive) {
  win::atl::CComVariant names;
  EXPECT_EQ(drive->get_ExcludedFilesAndDirs(&names), S_OK);
  EXPECT_EQ(names.vt, VT_ARRAY | VT_BSTR);
  std::vector<std::u16string> list;
  // With high starting below low, the loop runs zero times for an empty array, whose upper bound
  // is -1, and also if a bound cannot be read.
  LONG low = 0, high = -1;
  SafeArrayGetLBound(names.parray, 1, &low);
  SafeArrayGetUBound(names.parray, 1, &high);
  for (LONG i = low; i <= high; ++i) {
    BSTR element = nullptr;
    SafeArrayGetElement(names.parray, &i, &element);
    // SafeArrayGetElement hands out a copy of the string, which is why each one is freed here. A
    // null BSTR is listed as "<null>" so that it can be told apart from an entry that is merely
    // empty. The length comes from SysStringLen, so a zero unit inside an entry would not cut it
    // short.
    list.emplace_back(element ? std::u16string(element, SysStringLen(element)) : u"<null>");
    SysFreeString(element);
  }
  return list;
}

// SafeArrayPutElement copies each string, so the CComBSTR may free its own at the end of the loop
// body. VariantClear then destroys the whole array once the put has answered. Tests that read the
// list back later therefore also prove that the drive keeps its own copy.
HRESULT PutExcluded(IDrive* drive, const std::vector<std::u16string>& list) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(list.size()));
  for (LONG i = 0; i < static_cast<LONG>(list.size()); ++i) {
    CComBSTR text(list[i]);
    SafeArrayPutElement(array, &i, text);
  }
  VARIANT names;
  VariantInit(&names);
  names.vt = VT_ARRAY | VT_BSTR;
  names.parray = array;
  HRESULT hr = drive->put_ExcludedFilesAndDirs(names);
  VariantClear(&names);
  return hr;
}

// Appends the four bytes in the machine's own order, low byte first on Windows, which is the order
// the stream is compared against.
void PutU32(std::vector<BYTE>& bytes, std::uint32_t value) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&value);
  bytes.insert(bytes.end(), p, p + 4);
}

// Adds nothing to the engine fixture; it groups the tests that need the prefix, the registry or
// SetWindows. The tests of pure text helpers below use plain TEST instead.
class DriveTest : public EngineTest {};

// The 48 bytes are two strings of 4 + 2 bytes, six 32-bit values, the 8-byte date and the 4-byte
// strategy: 12 + 24 + 8 + 4. The sixth of those values is the count of excluded entries, zero
// after Reset, so no entry follows it.
TEST_F(DriveTest, StreamAfterResetIs48BytesAndLoadingItRestoresResetSettings) {
  CComPtr<IDrive> reset = NewDrive();
  const std::vector<BYTE> bytes = SaveBytes(reset);
  ASSERT_EQ(bytes.size(), 48u);
  // Two empty strings: n = 2 and one zero unit each; then the defaults.
  std::vector<BYTE> expected;
  for (int i = 0; i < 2; ++i) {
    PutU32(expected, 2);
    expected.insert(expected.end(), {0, 0});
  }
  for (std::uint32_t v : {7u, 60u, 30u, 1024u, 0u, 0u}) PutU32(expected, v);
  expected.insert(expected.end(), 8, 0);  // LastDefragged 0.0
  PutU32(expected, 0);                    // DefaultAlgorithm
  EXPECT_EQ(bytes, expected);

  // The second drive is given different settings first, so equal bytes after the load prove that
  // Load overwrites them. The excluded list matters most here: a stream with an entry count of
  // zero has to empty it, not add to it.
  CComPtr<IDrive> other = NewDrive();
  other->put_MountPoint(CComBSTR(u"D:\\"));
  other->put_FragmentationThreshold(40);
  other->put_WarehouseModifiedAge(5);
  other->put_DefaultAlgorithm(DefragStrategy_ConsolidateFreeSpace);
  ASSERT_EQ(PutExcluded(other, {u"D:\\keep"}), S_OK);
  ASSERT_EQ(LoadBytes(other, bytes), S_OK);
  EXPECT_EQ(SaveBytes(other), bytes);
}

TEST_F(DriveTest, SettingsRoundTripThroughTheStream) {
  CComPtr<IDrive> drive = NewDrive();
  drive->put_MountPoint(CComBSTR(u"e:\\Data\\"));
  drive->put_VolumeGuid(CComBSTR(u"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}"));
  drive->put_OfflineDefragFlags(3);
  drive->put_VolatileModifiedAge(9);
  drive->put_FreeSpacePackingFactor(77);
  drive->put_LastDefragged(40000.5);
  // The empty string in the middle has to survive as an entry of its own. It is stored like the
  // other strings, with a count of 2 and one zero unit, so it does not end the list.
  ASSERT_EQ(PutExcluded(drive, {u"E:\\Data\\a.txt", u"", u"E:\\Data\\sub"}), S_OK);
  const std::vector<BYTE> bytes = SaveBytes(drive);

  CComPtr<IDrive> loaded = NewDrive();
  ASSERT_EQ(LoadBytes(loaded, bytes), S_OK);
  CComBSTR mount;
  loaded->get_MountPoint(&mount);
  EXPECT_EQ(mount.str(), u"E:\\Data\\");  // stored with the upper-case letter
  ULONG flags = 0, age = 0, packing = 0;
  loaded->get_OfflineDefragFlags(&flags);
  loaded->get_VolatileModifiedAge(&age);
  loaded->get_FreeSpacePackingFactor(&packing);
  DATE when = 0;
  loaded->get_LastDefragged(&when);
  EXPECT_EQ(flags, 3u);
  EXPECT_EQ(age, 9u);
  EXPECT_EQ(packing, 77u);
  EXPECT_EQ(when, 40000.5);
  EXPECT_EQ(Excluded(loaded), (std::vector<std::u16string>{u"E:\\Data\\a.txt", u"", u"E:\\Data\\sub"}));
  // Saving again covers the fields that were not fetched one by one above, such as the volume
  // GUID.
  EXPECT_EQ(SaveBytes(loaded), bytes);
}

// A damaged stream: each field takes its value as it is read, so those
// before the damage keep what was read. A counted string whose count or
// bytes do not all arrive puts the stream back at its count and answers
// E_FAIL; fixed fields take what arrives and a short one is no failure.
TEST_F(DriveTest, DamagedStreamsAnswerAndPositionAsTheirReadsLeaveThem) {
  CComPtr<IDrive> source = NewDrive();
  source->put_MountPoint(CComBSTR(u"F:\\"));
  source->put_WarehouseModifiedAge(0x01020304);
  ASSERT_EQ(PutExcluded(source, {u"F:\\x"}), S_OK);
  // The cases are all made from these 68 bytes: 12 for the mount point, 6 for the empty GUID, 20
  // of fixed fields, 4 for the entry count, 14 for the entry, 8 for the date and 4 for the
  // strategy. A change to the stream layout moves every offset used below.
  const std::vector<BYTE> good = SaveBytes(source);
  ASSERT_EQ(good.size(), 68u);
  // Offsets: mount point n at 0 ("F:\" = 8 bytes), guid n at 12, fixed at
  // 18 (the warehouse age at 22), count at 38, the entry at 42, the date at
  // 56, the strategy at 64.
  auto cut = [&](size_t size) { return std::vector<BYTE>(good.begin(), good.begin() + size); };
  // Overwrites four bytes in place, so the stream keeps its 68 bytes and only the count at that
  // offset lies.
  auto with_u32 = [&](size_t at, std::uint32_t value) {
    std::vector<BYTE> bytes = good;
    std::memcpy(bytes.data() + at, &value, 4);
    return bytes;
  };
  // The last three fields are what the drive must hold after the load. They show how far reading
  // got, since a field not reached keeps the value put before it.
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    HRESULT answer;
    ULONGLONG position;  // of the stream afterwards
    std::u16string mountPoint;
    ULONG warehouseAge;
    std::vector<std::u16string> excluded;
  };
  const std::vector<std::u16string> mine = {u"Z:\\mine"}, none = {}, read = {u"F:\\x"};
  // For the cut at 25, the age at 22 gets the bytes 04 03 02, and the top byte stays that of 11,
  // zero, giving 0x00020304. The entry count never arrives and the list ends up empty. With the
  // entry count of 0xFFFFFFFF no entry is read, so the date is taken from 42 to 50 and the
  // strategy from 50 to 54, where the stream stops. A string count of 1 is the exception to the
  // rewind: the position stays at 4, behind the count.
  const Case cases[] = {
      {"empty stream", {}, E_FAIL, 0, u"Z:\\", 11, mine},
      {"cut inside the first count", cut(2), E_FAIL, 0, u"Z:\\", 11, mine},
      {"cut inside the first string", cut(7), E_FAIL, 0, u"Z:\\", 11, mine},
      {"string count beyond the stream", with_u32(0, 0x7FFFFFF0u), E_FAIL, 0, u"Z:\\", 11, mine},
      {"one-byte string count", with_u32(0, 1), E_OUTOFMEMORY, 4, u"Z:\\", 11, mine},
      {"cut inside the second count", cut(14), E_FAIL, 12, u"F:\\", 11, mine},
      // Three bytes of the age arrive; the fourth stays the drive's own.
      {"cut inside the fixed fields", cut(25), S_OK, 25, u"F:\\", 0x00020304, none},
      {"cut inside the entry", cut(50), E_FAIL, 42, u"F:\\", 0x01020304, none},
      {"cut inside the date", cut(60), S_OK, 60, u"F:\\", 0x01020304, read},
      {"string without terminator",
       [&] {
         std::vector<BYTE> bytes = good;
         // Byte 10 follows the 4-byte count and the three units of the mount point. The load still
         // gives "F:\", so the string's end comes from the count and not from a zero unit in the
         // data.
         bytes[10] = 'x';  // the mount point's terminating unit
         return bytes;
       }(),
       S_OK, 68, u"F:\\", 0x01020304, read},
      {"negative entry count", with_u32(38, 0xFFFFFFFFu), S_OK, 54, u"F:\\", 0x01020304, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IDrive> drive = NewDrive();
    // The Z: mount point, the age 11 and the own list occur nowhere in the good stream, so a value
    // that was kept cannot be mistaken for one that was read.
    drive->put_MountPoint(CComBSTR(u"Z:\\"));
    drive->put_WarehouseModifiedAge(11);
    ASSERT_EQ(PutExcluded(drive, {u"Z:\\mine"}), S_OK);
    // The load is spelled out here instead of going through LoadBytes because the stream itself is
    // needed afterwards, to ask for its position.
    CComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ULONG written = 0;
    if (!c.bytes.empty()) stream->Write(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), &written);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    win::atl::CComQIPtr<IPersistStream> persist(drive);
    EXPECT_EQ(persist->Load(stream), c.answer);
    ULARGE_INTEGER position{};
    // A seek by zero from the current position moves nothing and only reports where Load left the
    // stream.
    stream->Seek(zero, STREAM_SEEK_CUR, &position);
    EXPECT_EQ(position.QuadPart, c.position);
    CComBSTR mount;
    drive->get_MountPoint(&mount);
    EXPECT_EQ(mount.str(), c.mountPoint);
    ULONG age = 0;
    drive->get_WarehouseModifiedAge(&age);
    EXPECT_EQ(age, c.warehouseAge);
    EXPECT_EQ(Excluded(drive), c.excluded);
  }
}

// The drive letter's case is ASCII's: put_MountPoint raises a to z only,
// and HasPageFile matches the first letters of the page-file entries and
// the mount point lowered the same way. The "PagingFiles" value is read
// into room for 5,120 units: a longer one, one of another type or one not
// ending in two zero units lists no page file.
TEST_F(DriveTest, MountPointLetterAndPageFileCompareAsciiLettersOnly) {
  const std::u16string key = u"System\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
  // Builds the units of a multi-string: a zero after every entry and one more to end the list. The
  // cases that need a malformed value write their units out with an explicit length, since a
  // literal without one would stop at its first zero.
  auto value = [](std::initializer_list<std::u16string> entries) {
    std::u16string units;
    for (const std::u16string& entry : entries) units += entry + u'\0';
    return units + u'\0';
  };
  struct Case {
    const char* what;
    std::u16string mountPoint;  // as put
    std::u16string stored;      // as got
    DWORD type;
    std::u16string paging;  // the value's units
    VARIANT_BOOL hasPageFile;
  };
  // This entry has 3 + 5,100 + 8 = 5,111 units. With its zero, the 9 units of the second entry and
  // the closing zero the value comes to 5,122, just over the limit. The case that fits is computed
  // to reach exactly 5,120, so the pair pins the limit from both sides.
  const std::u16string longFirst = u"d:\\" + std::u16string(5100, u'p') + u".sys 0 0";
  const Case cases[] = {
      {"lower ASCII letter raised, entry matched", u"c:\\", u"C:\\", REG_MULTI_SZ, value({u"C:\\pagefile.sys 0 0"}),
       VARIANT_TRUE},
      {"entry of another letter", u"C:\\", u"C:\\", REG_MULTI_SZ, value({u"D:\\pagefile.sys 0 0"}), VARIANT_FALSE},
      {"second entry matched", u"e:\\", u"E:\\", REG_MULTI_SZ, value({u"D:\\p.sys", u"e:\\p.sys"}), VARIANT_TRUE},
      {"non-ASCII letter kept as put", u"\u00e9:\\", u"\u00e9:\\", REG_MULTI_SZ, value({u"\u00c9:\\p.sys"}),
       VARIANT_FALSE},
      {"non-ASCII letter of the same case", u"\u00e9:\\", u"\u00e9:\\", REG_MULTI_SZ, value({u"\u00e9:\\p.sys"}),
       VARIANT_TRUE},
      {"an empty string ends the list", u"C:\\", u"C:\\", REG_MULTI_SZ,
       std::u16string(u"D:\\p.sys\0\0C:\\p.sys\0\0", 20), VARIANT_FALSE},
      {"5,120 units fit", u"C:\\", u"C:\\", REG_MULTI_SZ,
       value({std::u16string(u"d:\\") + std::u16string(5120 - 3 - 2 - 8 - 1, u'p'), u"C:\\p.sys"}), VARIANT_TRUE},
      {"longer than 5,120 units", u"C:\\", u"C:\\", REG_MULTI_SZ, value({longFirst, u"C:\\p.sys"}), VARIANT_FALSE},
      {"not a multi-string", u"C:\\", u"C:\\", REG_SZ, value({u"C:\\p.sys"}), VARIANT_FALSE},
      {"not ended by two zero units", u"C:\\", u"C:\\", REG_MULTI_SZ, std::u16string(u"C:\\p.sys\0", 9), VARIANT_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The registry counts bytes, hence the units times two. Each case overwrites the same value
    // before its drive is created, so nothing carries over from the case before.
    ASSERT_EQ(
        win::registry::SetBinary(HKEY_LOCAL_MACHINE, key, u"PagingFiles", c.paging.data(), c.paging.size() * 2, c.type),
        0);
    CComPtr<IDrive> drive = NewDrive();
    drive->put_MountPoint(CComBSTR(c.mountPoint));
    CComBSTR mount;
    drive->get_MountPoint(&mount);
    EXPECT_EQ(mount.str(), c.stored);
    // 1 is neither VARIANT_TRUE, which is -1, nor VARIANT_FALSE, so the comparison fails if the
    // getter answers S_OK without writing a result.
    VARIANT_BOOL has = 1;
    EXPECT_EQ(drive->get_HasPageFile(&has), S_OK);
    EXPECT_EQ(has, c.hasPageFile);
  }
}

TEST_F(DriveTest, UnmovableEntriesAppearWithQuestionMarkAndVanishOnPut) {
  // C: of the prefix is a host folder: make two real files, one of them
  // listed as unmovable, and a listed path that does not exist.
  const std::filesystem::path drive_c = m_prefix->path() / "drive_c";
  std::filesystem::create_directories(drive_c / "pinned");
  std::ofstream(drive_c / "pinned" / "boot.bin") << "x";
  const std::u16string key = u"System\\CurrentControlSet\\Control\\Session Manager\\KvUnmovableFiles";
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"1", u"C:\\pinned\\boot.bin"), 0);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"2", u"C:\\missing.bin"), 0);
  // This path is on another drive and the test creates no such file, so it must stay out of the
  // list even when the mount point is empty.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"3", u"D:\\elsewhere.bin"), 0);

  CComPtr<IDrive> drive = NewDrive();
  drive->put_MountPoint(CComBSTR(u"c:\\"));
  ASSERT_EQ(PutExcluded(drive, {u"C:\\mine"}), S_OK);
  // Own entries come first and the machine's entries follow with the question mark. Only the
  // pinned file appears, because the missing one fails the check for existence.
  const std::vector<std::u16string> got = Excluded(drive);
  EXPECT_EQ(got, (std::vector<std::u16string>{u"C:\\mine", u"?C:\\pinned\\boot.bin"}));

  // This is what a client does that reads the list, edits it and writes it back. The entry with
  // the question mark must be dropped on the way in. Moving to Q: then shows the stored list
  // alone, because at C: a wrongly stored entry could be confused with the one added live.
  ASSERT_EQ(PutExcluded(drive, got), S_OK);
  drive->put_MountPoint(CComBSTR(u"Q:\\"));  // no unmovable entry below Q:
  EXPECT_EQ(Excluded(drive), (std::vector<std::u16string>{u"C:\\mine"}));

  // A drive without a mount point lists every existing entry.
  drive->put_MountPoint(CComBSTR(u""));
  EXPECT_EQ(Excluded(drive), (std::vector<std::u16string>{u"C:\\mine", u"?C:\\pinned\\boot.bin"}));

  // Not an array of strings: refused, list unchanged.
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  EXPECT_EQ(drive->put_ExcludedFilesAndDirs(number), E_INVALIDARG);
  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  VARIANT array;
  VariantInit(&array);
  // VT_BSTR is 8 and VT_VARIANT is 12, so a test of the string bit alone would accept this array
  // and treat its variants as strings. The type has to be compared as a whole.
  array.vt = VT_ARRAY | VT_VARIANT;  // shares the string bit, holds no strings
  array.parray = variants;
  EXPECT_EQ(drive->put_ExcludedFilesAndDirs(array), E_INVALIDARG);
  // The drive refused the array and took no ownership of it, so the caller still has to destroy
  // it.
  VariantClear(&array);
  EXPECT_EQ(Excluded(drive).front(), u"C:\\mine");
}

TEST_F(DriveTest, DirtyFlagAndRefusedValues) {
  CComPtr<IDrive> drive = NewDrive();
  win::atl::CComQIPtr<IPersistStream> persist(drive);
  // Neither of these puts marks the drive dirty, although the packing factor is part of the
  // stream, as the round trip test shows. Changing the strategy does mark it.
  drive->put_FreeSpacePackingFactor(5);
  drive->put_CompletionPercent(50);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  drive->put_DefaultAlgorithm(DefragStrategy_DefragOnly);
  EXPECT_EQ(persist->IsDirty(), S_OK);
  // SaveBytes passes TRUE for clearing the flag, and the drive stays dirty all the same. Of the
  // calls here only Reset clears it.
  SaveBytes(drive);
  EXPECT_EQ(persist->IsDirty(), S_OK);  // Save leaves the flag as it is
  drive->Reset();
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  EXPECT_EQ(drive->put_FragmentationThreshold(101), E_INVALIDARG);
  EXPECT_EQ(drive->put_CompletionPercent(101), E_INVALIDARG);
  // Both start at 9 so that a getter that writes nothing is noticed. The zeros show that a refused
  // 101 leaves the old value in place, and that Reset had also cleared the 50 put earlier.
  ULONG threshold = 9, percent = 9;
  drive->get_FragmentationThreshold(&threshold);
  drive->get_CompletionPercent(&percent);
  EXPECT_EQ(threshold, 0u);
  EXPECT_EQ(percent, 0u);
  EXPECT_EQ(drive->get_KvVolumeName(nullptr), E_POINTER);
}

TEST_F(DriveTest, LatestDriveInfoOfALetterGivesItsRootAndLiveFacts) {
  // A bare letter and a full root must lead to the same result: the GUID field holds the letter
  // and colon without a backslash, while the mount point and the key are the root with one.
  for (const char16_t* name : {u"c", u"c:\\"}) {
    CComPtr<IDrive> drive = NewDrive();
    ASSERT_EQ(drive->GetLatestDriveInfo(CComBSTR(name)), S_OK);
    CComBSTR guid, mount, key;
    drive->get_VolumeGuid(&guid);
    drive->get_MountPoint(&mount);
    drive->get_KvVolumeName(&key);
    EXPECT_EQ(guid.str(), u"C:");
    EXPECT_EQ(mount.str(), u"C:\\");
    EXPECT_EQ(key.str(), u"C:\\");
    ULONGLONG total = 0, free = 0, used = 0;
    drive->get_NumTotalClusters(&total);
    drive->get_NumFreeClusters(&free);
    drive->get_NumUsedClusters(&used);
    // A total above zero shows that the facts were really fetched; with all three left at zero the
    // check of the used clusters would pass too.
    EXPECT_GT(total, 0u);
    EXPECT_EQ(used, total - free);
  }
  CComPtr<IDrive> drive = NewDrive();
  EXPECT_EQ(drive->GetLatestDriveInfo(CComBSTR(u"")), E_INVALIDARG);
  EXPECT_TRUE(FAILED(drive->GetLatestDriveInfo(CComBSTR(u"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}"))));
  // The call before this one failed, yet the drive has taken the name it was given, so the key can
  // be read even for a volume that could not be queried.
  CComBSTR key;
  drive->get_KvVolumeName(&key);  // mounted nowhere: the GUID path is the key
  EXPECT_EQ(key.str(), u"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}");
}

// A key that is a drive root puts its letter in brackets, after the label if there is one. For
// other keys a label stands alone; without one, the mount folder is named, and with no mount point
// either the volume counts as unmounted.
TEST(VolumeInformation, DisplayNames) {
  struct Case {
    const char16_t *label, *key, *mount, *expected;
  };
  for (const Case& c : std::vector<Case>{
           {u"Data", u"D:\\", u"D:\\", u"Data (D:)"},
           {u"", u"D:\\", u"D:\\", u"(D:)"},
           {u"Data", u"C:\\mnt\\data\\", u"C:\\mnt\\data\\", u"Data"},
           {u"", u"C:\\mnt\\data\\", u"C:\\mnt\\data\\", u"Volume Mounted at C:\\mnt\\data\\"},
           {u"", u"\\\\?\\Volume{x}", u"", u"Unmounted Volume"},
           {u"Data", u"\\\\?\\Volume{x}", u"", u"Data"},
           {u"", u"D:", u"", u"Unmounted Volume"},  // "D:" without backslash is no drive root
       }) {
    std::u16string text;
    DriveDisplayName(c.label, c.key, c.mount, text);
    EXPECT_EQ(text, c.expected) << win::ToUtf8(c.expected);
  }
}

// Product type 1 is a workstation and 3 a server. The type decides the class for 7.0 and 5.2,
// while both types of 6.0 share one. A version without a class, such as 6.1, still answers TRUE
// and gives flags of zero.
TEST_F(DriveTest, OsVersionClasses) {
  struct Case {
    int major, minor, product;
    DWORD flags;
  };
  for (const Case& c : std::vector<Case>{{7, 0, 1, 64},
                                         {7, 0, 3, 0},
                                         {6, 0, 1, 1},
                                         {6, 0, 3, 1},
                                         {6, 1, 1, 0},
                                         {5, 2, 1, 8},
                                         {5, 2, 3, 2},
                                         {5, 1, 1, 4},
                                         {5, 0, 3, 16}}) {
    SetWindows(c.major, c.minor, c.product);
    // 99 is not among the expected results, so flags left unwritten would show up.
    DWORD flags = 99;
    ASSERT_TRUE(GetOsVersionClass(&flags));
    EXPECT_EQ(flags, c.flags) << c.major << "." << c.minor << " type " << c.product;
    EXPECT_EQ(IsOsVersion70Workstation(), c.flags == 64);
  }
}

// Only the two digits after the second slash count: 59 and below belong to 20xx, 60 and above to
// 19xx. That is why "06/15/2009" gives 2020, from the "20" alone. Zero means that no year could be
// read, be it for a missing digit, for letters or for empty text.
TEST(FirmwareDate, YearsOfTheBiosDate) {
  struct Case {
    const char16_t* text;
    int year;
  };
  for (const Case& c : std::vector<Case>{{u"06/15/99", 1999},
                                         {u"01/10/98", 1998},
                                         {u"03/01/05", 2005},
                                         {u"12/31/59", 2059},
                                         {u"01/01/60", 1960},
                                         {u"01/01/6", 0},
                                         {u"01/01/ab", 0},
                                         {u"", 0},
                                         {u"06/15/2009 extra text", 2020}}) {
    EXPECT_EQ(BiosDateYear(c.text), c.year) << win::ToUtf8(c.text);
  }
}

// The order matters: the first check needs a registry without a date, and each later write
// replaces the value before it. The answer going from 0 to 1 and back to 0 shows that the registry
// is read again on every call.
TEST_F(DriveTest, FirmwareCapabilityFromTheDateAndTheEngineValue) {
  const std::u16string system = u"Hardware\\Description\\System";
  EXPECT_EQ(ReadBiosDateCapability(), 0u);  // no date: not capable
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, system, u"SystemBiosDate", u"06/15/99"), 0);
  EXPECT_EQ(ReadBiosDateCapability(), 1u);
  // All nines are chosen because a text merely cut to size would still have 99 where the year
  // stands, which could pass for 1999. The answer 0 shows that the value is refused as a whole.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, system, u"SystemBiosDate", std::u16string(600, u'9')), 0);
  EXPECT_EQ(ReadBiosDateCapability(), 0u);  // longer than any date: not read
}

}  // namespace
