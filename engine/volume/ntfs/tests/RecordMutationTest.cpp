// Bounded random mutation of real file records (and of an attribute list on
// the volume): every query must answer with a status, never crash and never
// write outside its buffer. The sanitized build of this test also catches
// any read outside the record buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "driver/contract/NtfsLayout.h"
#include "engine/volume/ntfs/NtfsQueries.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "tests/support/include/MutationRounds.h"

using namespace ntfsrec;
using namespace ntfstest;

namespace {

constexpr int kCases = 20000;
constexpr std::uint8_t kGuard = 0xA7;

// Makes one to four changes in place and keeps the record's size. A change that would land past
// the end is dropped, so a record may come back as it was.
void Mutate(std::vector<std::uint8_t>& record, std::mt19937& rng) {
  // Mostly limits and their neighbours. A 16-bit write keeps only the low half, so both 0x7FFFFFFF
  // and 0xFFFFFFFF become 0xFFFF there.
  static const std::uint32_t kValues[] = {0,     1,     7,     8,      0x18,       0x40,      0xFF,
                                          0x100, 0x3F8, 0x400, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
  // Offsets from an attribute's start, among them its type at 0, length at 4, form at 8, name
  // length at 9 and, when non-resident, mapping pairs offset at 32.
  static const std::uint32_t kFields[] = {0, 4, 8, 9, 10, 12, 14, 16, 20, 22, 24, 32, 34, 40, 48, 56, 64, 65, 66};
  const std::uint32_t size = static_cast<std::uint32_t>(record.size());
  // Attribute starts, so that most changes hit fields the decoder reads.
  std::vector<std::uint32_t> starts;
  std::uint32_t at = Get16(record.data() + kRecFirstAttribute);
  while (at + 8 <= size && Get32(record.data() + at) != kAttrEnd && starts.size() < 64) {
    starts.push_back(at);
    const std::uint32_t length = Get32(record.data() + at + kAttrLength);
    // A length of 0 would repeat the same attribute, and a huge one could make the 32-bit offset
    // wrap round to a small value.
    if (length == 0 || length > size) break;
    at += length;
  }
  const int changes = 1 + static_cast<int>(rng() % 4);
  for (int c = 0; c < changes; ++c) {
    std::uint32_t where;
    if (!starts.empty() && rng() % 4 != 0) {
      // Three changes in four aim at an attribute, if there is one; the others hit the first 48
      // bytes of the record. Of those aimed at an attribute, a third are moved to between 24 and
      // 103 bytes behind its start.
      const std::uint32_t base = starts[rng() % starts.size()];
      where = base + kFields[rng() % std::size(kFields)];
      // Now and then inside the attribute's value or mapping pairs.
      if (rng() % 3 == 0) where = base + 24 + rng() % 80;
    } else {
      where = rng() % 48;
    }
    if (where >= size) continue;
    switch (rng() % 4) {
      case 0:
        record[where] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        record[where] = static_cast<std::uint8_t>(rng());
        break;
      case 2:
        // The first byte lies inside the record, but a wider write that starts near the end might
        // not.
        if (where + 2 <= size)
          Put16(record.data() + where, static_cast<std::uint16_t>(kValues[rng() % std::size(kValues)]));
        break;
      default:
        if (where + 4 <= size) Put32(record.data() + where, kValues[rng() % std::size(kValues)]);
        break;
    }
  }
}

// Buffers with a guard area behind the part the query may use.
struct Guarded {
  // The query is told of size bytes only, and the 64 behind them keep kGuard unless it writes too
  // far. In the initializers size means the parameter, so bytes can be built before the member
  // size, which is declared after it.
  explicit Guarded(std::size_t size) : bytes(size + 64, kGuard), size(size) {}
  std::uint8_t* data() { return bytes.data(); }
  bool Intact() const {
    for (std::size_t i = size; i < bytes.size(); ++i) {
      if (bytes[i] != kGuard) return false;
    }
    return true;
  }
  std::vector<std::uint8_t> bytes;
  std::size_t size;
};

// The statuses a query may give on damaged input. A decoder change that returns another one fails
// the test until it is added here.
bool Known(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS:
    case STATUS_BUFFER_OVERFLOW:
    case STATUS_NO_SUCH_FILE:
    case STATUS_FILE_CORRUPT_ERROR:
    case STATUS_FILE_INVALID:
    case STATUS_INVALID_PARAMETER:
    case STATUS_BUFFER_TOO_SMALL:
    case STATUS_END_OF_FILE:
      return true;
    default:
      return false;
  }
}

// Buffer sizes and arguments are drawn from the case's generator. A failed ASSERT leaves only this
// function, so the caller has to ask for fatal failures itself.
void RunQueries(CImageRecordSource& source, std::uint32_t record, std::mt19937& rng) {
  const NTFS_VOLUME_DATA_BUFFER& volume = source.Volume();
  {
    // From 32 to 656 bytes: a 16-byte head and room for 1 to 40 extents of 16 bytes.
    const std::uint32_t size = 32 + 16 * (rng() % 40);
    Guarded list(size);
    trevfs::AttributeInformation info{};
    std::uint32_t returned = 0;
    trevfs::AttributeSelector selector{static_cast<std::uint32_t>(0x80u + 0x10u * (rng() % 4)),
                                       static_cast<std::uint16_t>(rng() % 3), 0};
    const NTSTATUS status = QueryExtents(&source, volume, record, rng() % 2 ? &selector : nullptr, rng() % 8, size,
                                         list.data(), &returned, &info);
    ASSERT_TRUE(Known(status)) << std::hex << status;
    ASSERT_TRUE(list.Intact());
    if (status == STATUS_SUCCESS || status == STATUS_BUFFER_OVERFLOW) {
      ASSERT_LE(returned, size);
      // The first field counts the extents written, even when the list was cut off for lack of
      // room: a count of 2 means 48 bytes returned.
      ASSERT_EQ(returned, (Get32(list.data()) + 1) * 16);
    }
  }
  {
    const std::uint32_t size = 32 + 8 * (rng() % 200);
    Guarded names(size);
    const NTSTATUS status = QueryNames(&source, volume, record, size, names.data());
    ASSERT_TRUE(Known(status)) << std::hex << status;
    ASSERT_TRUE(names.Intact());
  }
  {
    const std::uint32_t size = 8 + 8 * (rng() % 8);
    Guarded list(size);
    std::uint32_t number = record;
    const NTSTATUS status = QueryNonResidentAttributes(&source, volume, &number, rng() % 2 == 0, size, list.data());
    ASSERT_TRUE(Known(status)) << std::hex << status;
    ASSERT_TRUE(list.Intact());
    // The number is both input and result, and the record it names afterwards may lie below the
    // one asked but not above it.
    ASSERT_LE(number, record);
  }
  {
    char16_t name[256];
    std::uint8_t length = static_cast<std::uint8_t>(rng() % 8);
    const std::uint8_t capacity = length;
    // The sentinel sits right behind the allowed characters; with a length of 0 it is the first
    // one, so the query may not write at all. The limit is kept apart because the call gets length
    // by address.
    name[capacity] = u'\x7777';
    const NTSTATUS status =
        QueryAttributeName(&source, volume, record, {0x80, static_cast<std::uint16_t>(rng() % 3), 0}, name, &length);
    ASSERT_TRUE(Known(status)) << std::hex << status;
    ASSERT_EQ(name[capacity], u'\x7777');
  }
  // This query and the next take no record number, so each runs only in cases about the record it
  // depends on: 0 for the table itself, 4 for the attribute definitions.
  if (record == 0) {
    Guarded reply(8 + 4096);
    std::uint32_t returned = 0;
    const NTSTATUS status = QueryMftBitmap(&source, volume, rng() % 200, 8 + 4096, reply.data(), &returned);
    ASSERT_TRUE(Known(status)) << std::hex << status;
    ASSERT_TRUE(reply.Intact());
  }
  if (record == 4) {
    Guarded table(trevfs::kAttributeDefinitionTableBytes);
    const NTSTATUS status = QueryAttributeDefinitionTable(&source, volume, table.data());
    ASSERT_TRUE(Known(status)) << std::hex << status;
    ASSERT_TRUE(table.Intact());
  }
}

TEST(RecordMutation, MutatedRecordsNeverCrashOrOverrun) {
  TempDir dir;
  const RichImage image = BuildRichImage(dir.Path() / "mutation.img", 4096);
  CImageRecordSource source(image.path);
  std::vector<std::uint32_t> records;
  for (std::uint32_t n = 0; n < source.RecordCount(); ++n) {
    const auto raw = source.RawRecord(n);
    if (!raw.empty() && (Get16(raw.data() + kRecFlags) & kRecFlagInUse) != 0) records.push_back(n);
  }
  ASSERT_GT(records.size(), 40u);
  // The libFuzzer program starts from the image's records: the MFT's own,
  // the attribute definitions and the files with lists, streams and holes,
  // each followed by the cluster its first non-resident list or data lies
  // in (the program's volume holds that cluster everywhere).
  const std::vector<std::uint8_t>& volume_bytes = source.VolumeBytes();
  const auto with_cluster = [&](std::uint32_t record, std::uint32_t type) {
    std::vector<std::uint8_t> seed = source.RawRecord(record);
    // The fuzzer takes the first 1024 bytes as the record and the rest as the cluster, so the
    // cluster has to begin exactly there.
    seed.resize(1024);
    for (const auto& a : Istat(image.path, record)) {
      if (a.type != type || a.resident || a.clusters.empty()) continue;
      const std::size_t at = static_cast<std::size_t>(a.clusters[0] * 4096);
      if (at + 4096 <= volume_bytes.size())
        seed.insert(seed.end(), volume_bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    volume_bytes.begin() + static_cast<std::ptrdiff_t>(at + 4096));
      break;
    }
    return seed;
  };
  std::vector<std::vector<std::uint8_t>> seeds = {source.RawRecord(0), with_cluster(4, 0x80)};
  for (const char* file : {"links", "manystreams", "holes"})
    seeds.push_back(with_cluster(image.records.at(file), kTypeAttributeList));
  mutation::WriteFuzzSeeds("engine_ntfs_record_fuzzer", seeds);
  // The attribute lists of the files that have one, for damage on the volume.
  std::vector<std::uint64_t> list_bytes;
  for (const std::string file : {"links", "manystreams", "holes"}) {
    for (const auto& a : Istat(image.path, image.records.at(file))) {
      if (a.type == kTypeAttributeList && !a.resident && !a.clusters.empty())
        list_bytes.push_back(a.clusters[0] * 4096);
    }
  }
  // A copy, not a reference like volume_bytes, because the patches below change the source's own
  // bytes and have to be undone from it.
  const std::vector<std::uint8_t> pristine = source.VolumeBytes();

  std::mt19937 rng(20261213);
  for (int i = 0; i < kCases; ++i) {
    std::uint32_t record = records[rng() % records.size()];
    // Later choices win. Case 5 takes manystreams, 10 takes holes and 15 takes links; case 97
    // takes record 0 and case 89 record 4. Case 0 meets all the conditions and ends with record 4.
    if (i % 5 == 0) record = image.records.at(i % 15 == 0 ? "links" : i % 10 == 0 ? "holes" : "manystreams");
    if (i % 97 == 0) record = 0;
    if (i % 89 == 0) record = 4;
    std::vector<std::uint8_t> bytes = source.RawRecord(record);
    // Every seventh case damages a list on the volume, if there is one, in place of the record.
    // The list is drawn at random and need not belong to the record queried.
    const bool damage_list = !list_bytes.empty() && i % 7 == 0;
    std::uint64_t list_at = 0;
    if (damage_list) {
      list_at = list_bytes[rng() % list_bytes.size()];
      std::vector<std::uint8_t> chunk(pristine.begin() + static_cast<std::ptrdiff_t>(list_at),
                                      pristine.begin() + static_cast<std::ptrdiff_t>(list_at + 4096));
      for (int c = 0; c < 3; ++c) chunk[rng() % 256] = static_cast<std::uint8_t>(rng() % 2 ? rng() : 0xFF);
      source.PatchVolume(list_at, chunk);
    } else {
      Mutate(bytes, rng);
      source.Override(record, bytes);
    }
    SCOPED_TRACE("case " + std::to_string(i) + " record " + std::to_string(record));
    RunQueries(source, record, rng);
    if (HasFatalFailure()) return;
    source.ClearOverrides();
    if (damage_list) {
      // Puts the cluster back, or the damage would add up from case to case.
      source.PatchVolume(list_at,
                         std::vector<std::uint8_t>(pristine.begin() + static_cast<std::ptrdiff_t>(list_at),
                                                   pristine.begin() + static_cast<std::ptrdiff_t>(list_at + 4096)));
    }
  }
}

}  // namespace
