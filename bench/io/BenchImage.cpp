// Making the benchmark's NTFS image: mkntfs once, then folders, files and
// fragmented files created through libntfs-3g in this process.
#include "bench/io/BenchImage.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

// libntfs-3g's headers, in their namespace as the platform reads them.
#include "platform/io/ntfs/Ntfs3g.h"

namespace benchio {
namespace {

// Reports the errno the library left behind, so it has to follow the call it checks directly,
// before anything else can overwrite errno.
void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("libntfs-3g: " + what + ": " + std::strerror(errno));
}

// `chars` is null before the constructor body runs, which makes ntfs_mbstoucs allocate the buffer;
// the destructor then frees it. `length` counts UTF-16 units, not bytes. Use it as a local only: a
// copy would share the pointer and free it twice.
struct UName {
  explicit UName(const std::string& text) { length = ntfs3g::ntfs_mbstoucs(text.c_str(), &chars); }
  ~UName() { std::free(chars); }
  ntfs3g::ntfschar* chars = nullptr;
  int length = 0;
};

struct InodeCloser {
  void operator()(ntfs3g::ntfs_inode* inode) const { ntfs3g::ntfs_inode_close(inode); }
};
using Inode = std::unique_ptr<ntfs3g::ntfs_inode, InodeCloser>;

// An open attribute refers to its inode, so an Attr must be closed before the Inode it came from.
struct AttrCloser {
  void operator()(ntfs3g::ntfs_attr* attr) const { ntfs3g::ntfs_attr_close(attr); }
};
using Attr = std::unique_ptr<ntfs3g::ntfs_attr, AttrCloser>;

// Returns the new inode still open and owned by the caller; `folder` must stay open during the
// call. The converted name is needed only until ntfs_create returns.
Inode Create(ntfs3g::ntfs_inode* folder, const std::string& name, bool is_folder) {
  UName u(name);
  Inode inode(
      ntfs3g::ntfs_create(folder, 0, u.chars, static_cast<ntfs3g::u8>(u.length), is_folder ? S_IFDIR : S_IFREG));
  Check(inode != nullptr, "create " + name);
  return inode;
}

Attr OpenData(ntfs3g::ntfs_inode* inode) {
  Attr attr(ntfs3g::ntfs_attr_open(inode, ntfs3g::AT_DATA, ntfs3g::AT_UNNAMED, 0));
  Check(attr != nullptr, "open data");
  return attr;
}

// Writes at the current data size, so repeated calls extend the stream: 16 KiB pieces land at 0,
// 16384, 32768 and so on. A write shorter than asked counts as a failure.
void Append(ntfs3g::ntfs_attr* attr, const std::vector<std::uint8_t>& bytes) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  Check(ntfs3g::ntfs_attr_pwrite(attr, attr->data_size, size, bytes.data()) == size, "write");
}

// Now in NTFS time: 100 ns units since 1601.
std::int64_t NtfsNow() {
  // The 134774 days from 1601 to 1970, times 864000000000 units of 100 ns a day.
  static constexpr std::int64_t kUnixEpochIn1601Units = 116444736000000000;
  const auto since_unix = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochIn1601Units + std::chrono::duration_cast<std::chrono::nanoseconds>(since_unix).count() / 100;
}

// Dates a file's creation and last change `step` (0, 1, 2) back: a year,
// 45 days, not at all; the engine sorts files by these ages.
void SetAge(ntfs3g::ntfs_inode* inode, std::int64_t now, int step) {
  // `step` indexes kDaysBack unchecked, so it must be 0, 1 or 2; the caller passes i % 3.
  static constexpr std::int64_t kDay = 864000000000;
  static constexpr std::int64_t kDaysBack[] = {365, 45, 0};
  const std::int64_t then = now - kDaysBack[step] * kDay;
  inode->creation_time = inode->last_data_change_time = inode->last_mft_change_time = then;
  // Assigning the fields directly does not tell the library that anything changed; without this
  // bit the new dates could be dropped.
  inode->state |= 1UL << ntfs3g::NI_Dirty;  // written back when the inode closes
}

// Takes the low byte of each draw. With the generator's fixed seed the bytes repeat from run to
// run, as long as the order and sizes of the calls stay the same.
std::vector<std::uint8_t> Pattern(std::mt19937& rng, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// Room for the records, the data, and twice the data free for the
// baseline copy and the moves.
std::uint64_t ImageMiB(const BenchImageShape& shape) {
  // A size given in the shape wins, with no check that the data fits.
  if (shape.volume_mib > 0) return static_cast<std::uint64_t>(shape.volume_mib);
  const std::uint64_t records_kib = static_cast<std::uint64_t>(shape.files) * 2;  // record and index entry
  const std::uint64_t spread = static_cast<std::uint64_t>(std::max(shape.data_spread, 1));
  // Sizes cycle through 1 to `spread` times data_kib, so the mean factor is (spread + 1) / 2. With
  // the default shape: 10000 files * 8 KiB + 64 * 1024 KiB = 145536 KiB of data; tripled, plus
  // 200000 KiB of records, that is 621 MiB, and with the fixed 64 the volume gets 685 MiB.
  const std::uint64_t data_kib =
      static_cast<std::uint64_t>(shape.files) / std::max(shape.data_every, 1) * shape.data_kib * (spread + 1) / 2 +
      static_cast<std::uint64_t>(shape.fragmented) * shape.fragmented_kib;
  return 64 + (records_kib + data_kib * 3) / 1024;
}

}  // namespace

// Inside single quotes the shell treats only the quote itself specially, so each one closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::filesystem::path& path) {
  std::string quoted = "'";
  for (char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Data sizes run from 8 to 48 KiB, and each fragmented file is written in 192 / 16 = 12 turns. The
// integer division leaves no fragmented files when `files` is below 25.
BenchImageShape DemoMachineShape(int files) {
  BenchImageShape shape;
  shape.files = files;
  shape.data_every = 2;
  shape.data_kib = 8;
  shape.data_spread = 6;
  shape.aged = true;
  shape.fragmented = files / 25;
  shape.fragmented_kib = 192;
  shape.piece_kib = 16;
  return shape;
}

// Fields not set here keep their defaults; piece_kib stays 64, which is what gives 4096 / 64 = 64
// turns per file.
BenchImageShape MoveHeavyShape() {
  BenchImageShape shape;
  shape.files = 10000;
  shape.aged = true;
  shape.fragmented = 288;
  shape.fragmented_kib = 4096;
  return shape;
}

// std::system returns a wait status, not an exit code, so it is unpacked here. A command ended by
// a signal also gives -1.
int RunQuiet(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

BenchImage MakeBenchImage(const std::filesystem::path& image, const BenchImageShape& shape) {
  // The old file must go first: truncate would keep its contents, and the umask affects only a
  // newly created file.
  std::filesystem::remove(image);
  // A volume image is a disk: made readable by its owner alone.
  if (RunQuiet("umask 077 && truncate -s " + std::to_string(ImageMiB(shape)) + "M " + Quote(image) +
               " && mkntfs -F -Q -c " + std::to_string(shape.cluster) + " -L BENCH " + Quote(image)) != 0)
    throw std::runtime_error("mkntfs failed on " + image.string());

  ntfs3g::ntfs_volume* volume = ntfs3g::ntfs_mount(image.c_str(), static_cast<ntfs3g::ntfs_mount_flags>(0));
  Check(volume != nullptr, "mount");
  BenchImage made;
  std::mt19937 rng(13);
  {
    // Every inode and attribute handle lives inside this block, so that all are closed before the
    // volume is unmounted below.
    Inode root(ntfs3g::ntfs_inode_open(volume, ntfs3g::FILE_root));
    Check(root != nullptr, "open root");

    // Plain files, a thousand to a folder; every data_every-th has data
    // outside its record.
    const int every = std::max(shape.data_every, 1), spread = std::max(shape.data_spread, 1);
    // One buffer the size of the largest file; each file with data gets a prefix of it.
    const std::vector<std::uint8_t> data = Pattern(rng, static_cast<std::size_t>(shape.data_kib) * 1024 * spread);
    const std::int64_t now = NtfsNow();
    Inode folder;
    for (int i = 0; i < shape.files; ++i) {
      if (i % 1000 == 0) {
        // Closes the finished folder before the next one is created; assignment alone would create
        // the new one while the old was still open.
        folder.reset();
        folder = Create(root.get(), "d" + std::to_string(i / 1000), true);
        ++made.folders;
      }
      Inode file = Create(folder.get(), "f" + std::to_string(i) + ".dat", false);
      if (i % every == 0) {
        // With data_every 2, data_kib 8 and data_spread 6, files 0, 2, 4 get 8, 16 and 24 KiB,
        // file 10 gets 48, and file 12 starts again at 8.
        const std::size_t bytes = static_cast<std::size_t>(shape.data_kib) * 1024 * (1 + (i / every) % spread);
        // The temporary Attr closes at the end of this statement, while `file` is still open.
        Append(OpenData(file.get()).get(), std::vector<std::uint8_t>(data.begin(), data.begin() + bytes));
      }
      if (shape.aged) SetAge(file.get(), now, i % 3);
      made.files.push_back(file->mft_no);
    }
    folder.reset();

    // Fragmented files: each turn appends a piece to every file, so that
    // the pieces of one file lie between those of the others.
    Inode frag_folder = Create(root.get(), "fragmented", true);
    // Declared before `attrs` so that, if an exception unwinds the block, the attributes are
    // destroyed before their inodes. The clear() calls below keep the same order.
    std::vector<Inode> inodes;
    std::vector<Attr> attrs;
    for (int i = 0; i < shape.fragmented; ++i) {
      inodes.push_back(Create(frag_folder.get(), "frag" + std::to_string(i) + ".bin", false));
      attrs.push_back(OpenData(inodes.back().get()));
      made.fragmented.push_back(inodes.back()->mft_no);
      made.files.push_back(inodes.back()->mft_no);
    }
    const std::vector<std::uint8_t> piece = Pattern(rng, static_cast<std::size_t>(shape.piece_kib) * 1024);
    // piece_kib must be above zero or the loop would not end. With the defaults there are 1024 /
    // 64 = 16 rounds, and a file's second piece is written only after every file has its first.
    for (int written = 0; written < shape.fragmented_kib; written += shape.piece_kib)
      for (auto& attr : attrs) Append(attr.get(), piece);
    made.fragmented_bytes = static_cast<std::uint64_t>(shape.fragmented) * shape.fragmented_kib * 1024;
    attrs.clear();
    inodes.clear();
  }
  // Unmounting can still write metadata, so a failure here means the image may be incomplete.
  Check(ntfs3g::ntfs_umount(volume, ntfs3g::FALSE) == 0, "unmount");
  return made;
}

namespace {

// The runs of allocated clusters of one attribute (holes left out; a run
// that continues the previous one is the same run).
std::uint64_t CountRuns(ntfs3g::ntfs_attr* attr) {
  // A run list that cannot be read counts as no runs, not as an error.
  if (ntfs3g::ntfs_attr_map_whole_runlist(attr) != 0 || attr->rl == nullptr) return 0;
  std::uint64_t runs = 0;
  std::int64_t next = -1;
  for (const ntfs3g::runlist_element* rl = attr->rl; rl->length != 0; ++rl) {
    // `next` is left alone at a hole, so stretches on either side that adjoin on disk count as one
    // run: clusters 100-103, a hole, then 104-105 give 1.
    if (rl->lcn < 0) continue;
    if (rl->lcn != next) ++runs;
    next = rl->lcn + rl->length;
  }
  return runs;
}

// An inode's non-resident attributes of one type (AT_UNUSED: of every
// type), each named by its first extent.
struct AttrName {
  // Kept in the byte order of the record, as ntfs_attr_open takes it; ReadNtfsDataLayout converts
  // it for its key.
  ntfs3g::ATTR_TYPES type;
  std::u16string name;
};
std::vector<AttrName> NonResidentAttributes(ntfs3g::ntfs_inode* inode, ntfs3g::ATTR_TYPES type) {
  std::vector<AttrName> names;
  ntfs3g::ntfs_attr_search_ctx* ctx = ntfs3g::ntfs_attr_get_search_ctx(inode, nullptr);
  if (ctx == nullptr) return names;
  // The loop ends at the first lookup that does not succeed, whether the attributes ran out or an
  // error occurred.
  while (ntfs3g::ntfs_attr_lookup(type, nullptr, 0, ntfs3g::CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0) {
    const ntfs3g::ATTR_RECORD* a = ctx->attr;
    // An attribute split over several records appears once per extent; only the extent starting at
    // VCN 0 is taken, so each attribute is listed once.
    if (!a->non_resident || a->lowest_vcn != 0) continue;
    // name_offset is in bytes from the start of the attribute record, while name_length counts
    // UTF-16 units.
    const auto* name = reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(a) + le16toh(a->name_offset));
    names.push_back({a->type, std::u16string(name, a->name_length)});
  }
  ntfs3g::ntfs_attr_put_search_ctx(ctx);
  return names;
}

// The attribute opened with its whole run list read (its extents in other
// records included); empty when that fails.
Attr OpenRuns(ntfs3g::ntfs_inode* inode, AttrName& attribute) {
  Attr attr(ntfs3g::ntfs_attr_open(inode, attribute.type, reinterpret_cast<ntfs3g::ntfschar*>(attribute.name.data()),
                                   static_cast<ntfs3g::u32>(attribute.name.size())));
  if (attr && (ntfs3g::ntfs_attr_map_whole_runlist(attr.get()) != 0 || attr->rl == nullptr)) attr.reset();
  return attr;
}

void SurveyFreeSpace(ntfs3g::ntfs_volume* volume, ImageSurvey& survey) {
  std::vector<std::uint8_t> bits(1 << 16);
  std::uint64_t run = 0;
  // `at` is a byte offset into the bitmap, eight clusters to a byte. `run` lives outside the loop
  // so that a free run crossing two reads is counted whole.
  for (std::int64_t at = 0; at * 8 < volume->nr_clusters;) {
    const std::int64_t got =
        ntfs3g::ntfs_attr_pread(volume->lcnbmp_na, at, static_cast<std::int64_t>(bits.size()), bits.data());
    Check(got > 0, "read the cluster bitmap");
    // The second bound ignores bitmap bits past the volume's last cluster. Cluster 10, for
    // example, is bit 2 of byte 1.
    for (std::int64_t i = 0; i < got * 8 && (at * 8 + i) < volume->nr_clusters; ++i) {
      if ((bits[i / 8] >> (i % 8)) & 1) {
        run = 0;
        continue;
      }
      ++survey.free_clusters;
      survey.largest_free_run = std::max(survey.largest_free_run, ++run);
    }
    at += got;
  }
}

// Calls `visit(attribute)` for every non-resident
// data stream of every user file (records from 24 on, not directories), and
// `file(record)` before a file's streams.
template <typename FileFn, typename StreamFn>
void ForEachUserFile(ntfs3g::ntfs_volume* volume, FileFn file, StreamFn visit) {
  const std::int64_t records = volume->mft_na->initialized_size >> volume->mft_record_size_bits;
  static constexpr std::int64_t kFirstUserRecord = 24;
  for (std::int64_t record = kFirstUserRecord; record < records; ++record) {
    Inode inode(ntfs3g::ntfs_inode_open(volume, static_cast<ntfs3g::MFT_REF>(record)));
    // Extension records are skipped because their extents are reached through the base record;
    // counting them would count a file twice.
    if (!inode || inode->mrec->base_mft_record != 0 || (inode->mrec->flags & ntfs3g::MFT_RECORD_IS_DIRECTORY) != 0)
      continue;
    file(static_cast<std::uint64_t>(record));
    for (AttrName& stream : NonResidentAttributes(inode.get(), ntfs3g::AT_DATA))
      if (const Attr attr = OpenRuns(inode.get(), stream)) visit(attr.get());
  }
}

using MountedVolume = ntfs3g::UniqueVolume;

MountedVolume MountReadOnly(const std::filesystem::path& image) {
  MountedVolume volume(ntfs3g::ntfs_mount(image.c_str(), ntfs3g::NTFS_MNT_RDONLY));
  Check(volume.Valid(), "mount " + image.string());
  return volume;
}

}  // namespace

ImageSurvey SurveyNtfsImage(const std::filesystem::path& image) {
  const MountedVolume volume = MountReadOnly(image);
  ImageSurvey survey;
  survey.cluster_bytes = volume.Get()->cluster_size;
  std::uint64_t current = 0;
  bool fragmented = false;
  const auto finish = [&] {
    if (!fragmented) return;
    ++survey.fragmented;
    survey.fragmented_records.push_back(current);
  };
  ForEachUserFile(
      volume.Get(),
      [&](std::uint64_t record) {
        // A file's result is known only when the next file starts, so each call closes the
        // previous one; the last is closed after the walk.
        if (survey.files++ != 0) finish();
        current = record;
        fragmented = false;
      },
      [&](ntfs3g::ntfs_attr* attr) {
        const std::uint64_t runs = CountRuns(attr);
        survey.fragments += runs;
        // Judged per stream: a file with two streams of one run each adds 2 to `fragments` but is
        // not fragmented.
        fragmented = fragmented || runs > 1;
      });
  if (survey.files != 0) finish();
  SurveyFreeSpace(volume.Get(), survey);
  return survey;
}

NtfsDataLayout ReadNtfsDataLayout(const std::filesystem::path& image) {
  const MountedVolume volume = MountReadOnly(image);
  ntfs3g::ntfs_volume* vol = volume.Get();
  NtfsDataLayout layout;
  const std::int64_t records = vol->mft_na->initialized_size >> vol->mft_record_size_bits;
  for (std::int64_t record = 0; record < records; ++record) {
    Inode inode(ntfs3g::ntfs_inode_open(vol, static_cast<ntfs3g::MFT_REF>(record)));
    if (!inode || inode->mrec->base_mft_record != 0) continue;
    for (AttrName& attribute : NonResidentAttributes(inode.get(), ntfs3g::AT_UNUSED)) {
      const Attr attr = OpenRuns(inode.get(), attribute);
      // Throws rather than skips, because MovedRuns passes over keys missing from one layout and
      // would silently undercount.
      Check(attr != nullptr, "read the runs of record " + std::to_string(record));
      std::vector<LayoutRun>& runs =
          layout[{static_cast<std::uint64_t>(record), le32toh(static_cast<std::uint32_t>(attribute.type)),
                  std::move(attribute.name)}];
      for (const ntfs3g::runlist_element* rl = attr->rl; rl->length != 0; ++rl)
        runs.push_back({rl->vcn, rl->lcn < 0 ? -1 : rl->lcn, rl->length});
    }
  }
  return layout;
}

// Example: an old run of 10 clusters at 100, now 4 at 100 and 6 at 200, overlaps in two stretches.
// The first stayed in place; the second gives {104, 200, 6}.
std::vector<MovedRun> MovedRuns(const NtfsDataLayout& before, const NtfsDataLayout& after) {
  std::vector<MovedRun> moved;
  for (const auto& [key, old_runs] : before) {
    const auto found = after.find(key);
    if (found == after.end()) continue;
    const std::vector<LayoutRun>& new_runs = found->second;
    // Both run lists in VCN order, side by side: each stretch where both
    // are allocated and the places differ moved.
    std::size_t i = 0, j = 0;
    while (i < old_runs.size() && j < new_runs.size()) {
      const LayoutRun& a = old_runs[i];
      const LayoutRun& b = new_runs[j];
      const std::int64_t from_vcn = std::max(a.vcn, b.vcn);
      const std::int64_t to_vcn = std::min(a.vcn + a.length, b.vcn + b.length);
      if (from_vcn < to_vcn && a.lcn >= 0 && b.lcn >= 0) {
        const std::int64_t from = a.lcn + (from_vcn - a.vcn), to = b.lcn + (from_vcn - b.vcn);
        const std::int64_t count = to_vcn - from_vcn;
        if (from != to) {
          // Joins only when source and target both continue the last entry; that entry may belong
          // to another attribute or file.
          if (!moved.empty() && moved.back().from + moved.back().count == from &&
              moved.back().to + moved.back().count == to)
            moved.back().count += count;
          else
            moved.push_back({from, to, count});
        }
      }
      // Steps past whichever run ends first. When both end together only the old one advances, and
      // the next pass finds an empty overlap and advances the other.
      if (a.vcn + a.length <= b.vcn + b.length)
        ++i;
      else
        ++j;
    }
  }
  return moved;
}

std::uint64_t ClustersMoved(const NtfsDataLayout& before, const NtfsDataLayout& after) {
  std::uint64_t clusters = 0;
  for (const MovedRun& run : MovedRuns(before, after)) clusters += static_cast<std::uint64_t>(run.count);
  return clusters;
}

}  // namespace benchio
