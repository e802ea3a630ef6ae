// Test images for the record decoder and an independent reader of their
// master file table. The images are made by mkntfs and filled through
// libntfs-3g (no FUSE needed); sleuthkit's istat and fls give the view the
// decoder's answers are compared with.
#include "engine/volume/ntfs/tests/NtfsTestImage.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "driver/contract/NtfsLayout.h"

// libntfs-3g's headers are C and declare names that the Windows types also
// use (BOOL, GUID ...), so they live in a namespace of their own here.
#include <byteswap.h>
#include <endian.h>
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/param.h>
#include <sys/time.h>
#include <time.h>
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

namespace ntfstest {

using namespace ntfsrec;

// Runs the command through the shell and returns once it has ended. The redirection puts the
// tool's error text into the same output, so the exceptions of the callers can quote it; in a list
// joined with && it applies to the last command.
CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  // A pipe that could not be started gives back the result as it was constructed, with no output
  // and no exception.
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  // The pipe is read to its end before pclose, which waits for the child. A child ended by a
  // signal has no exit status of its own and is reported as -1.
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Single quotes keep the shell from splitting a path at spaces or expanding a dollar sign in it.
std::string Quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Reads to the end of the stream in binary mode. A file that cannot be opened gives an empty
// vector, so a caller that needs content has to test the size itself.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// Building the rich image through libntfs-3g.

namespace {

// Owns a name in the UTF-16 form the library takes. chars is null before the constructor body
// runs, which makes ntfs_mbstoucs allocate the buffer; the destructor frees it. length counts
// 16-bit units, not bytes. Instances are kept as locals of the calls that need them and are not
// copied, since two owners would free the same buffer.
struct UName {
  explicit UName(const std::string& text) { length = ntfs3g::ntfs_mbstoucs(text.c_str(), &chars); }
  ~UName() { free(chars); }
  ntfs3g::ntfschar* chars = nullptr;
  int length = 0;
};

// Turns the library's return values into exceptions. errno is read here, so the call goes directly
// round the library call whose failure it reports.
void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("libntfs-3g: " + what + ": " + std::strerror(errno));
}

// Returns the new inode open. The caller owns it and closes it before the folder and the volume
// are closed.
ntfs3g::ntfs_inode* Create(ntfs3g::ntfs_inode* dir, const std::string& name, bool folder = false) {
  UName u(name);
  ntfs3g::ntfs_inode* ni =
      ntfs3g::ntfs_create(dir, 0, u.chars, static_cast<ntfs3g::u8>(u.length), folder ? S_IFDIR : S_IFREG);
  Check(ni != nullptr, "create " + name);
  return ni;
}

// An empty stream name means the unnamed data of the file. A named stream is opened if it exists,
// otherwise added with no content and opened then, so callers need not know whether they are the
// first to use it. The handle returned is the caller's to close.
ntfs3g::ntfs_attr* OpenData(ntfs3g::ntfs_inode* ni, const std::string& stream = "") {
  if (stream.empty()) {
    ntfs3g::ntfs_attr* na = ntfs3g::ntfs_attr_open(ni, ntfs3g::AT_DATA, ntfs3g::AT_UNNAMED, 0);
    Check(na != nullptr, "open data");
    return na;
  }
  UName u(stream);
  ntfs3g::ntfs_attr* na = ntfs3g::ntfs_attr_open(ni, ntfs3g::AT_DATA, u.chars, static_cast<ntfs3g::u32>(u.length));
  if (na == nullptr) {
    Check(ntfs3g::ntfs_attr_add(ni, ntfs3g::AT_DATA, u.chars, static_cast<ntfs3g::u8>(u.length), nullptr, 0) == 0,
          "add stream " + stream);
    na = ntfs3g::ntfs_attr_open(ni, ntfs3g::AT_DATA, u.chars, static_cast<ntfs3g::u32>(u.length));
  }
  Check(na != nullptr, "open stream " + stream);
  return na;
}

// Writes at the current end as the handle knows it. The library moves data_size forward with each
// write, so repeated calls on one open handle continue where the last one ended. A short write
// counts as a failure.
void Append(ntfs3g::ntfs_attr* na, const std::vector<std::uint8_t>& bytes) {
  const std::int64_t at = na->data_size;
  Check(ntfs3g::ntfs_attr_pwrite(na, at, static_cast<std::int64_t>(bytes.size()), bytes.data()) ==
            static_cast<std::int64_t>(bytes.size()),
        "write");
}

// Takes the low byte of each generator output. The seeds in the builders are fixed, so a build
// repeats its content, but a call added in between shifts the bytes of everything written later.
// The result hardly compresses, which the compressed file below relies on.
std::vector<std::uint8_t> Pattern(std::mt19937& rng, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// Opens, appends and closes in one go. With 512-byte clusters a call writes 4096 bytes, eight
// clusters; with 64 KiB clusters it writes 65536 bytes, one cluster.
void AppendFresh(ntfs3g::ntfs_inode* ni, const std::string& stream, int cluster, std::mt19937& rng) {
  ntfs3g::ntfs_attr* na = OpenData(ni, stream);
  // The library allocates at least 4 KiB at a time.
  Append(na, Pattern(rng, static_cast<std::size_t>(std::max(cluster, 4096))));
  ntfs3g::ntfs_attr_close(na);
}

// The plain record number, without the sequence number that a full file reference carries in its
// upper bits.
std::uint32_t Number(ntfs3g::ntfs_inode* ni) { return static_cast<std::uint32_t>(ni->mft_no); }

}  // namespace

// Builds one volume with a file for each shape of record the decoder meets: fragmented, resident,
// hard linked, sparse, compressed and spread over extension records. The order of creation is part
// of the result, since it decides which clusters and record numbers the files get.
RichImage BuildRichImage(const std::filesystem::path& image, int cluster) {
  // truncate would only set the size of an existing file and keep its bytes, so an old image is
  // removed first and the new one starts as zeros.
  std::filesystem::remove(image);
  CommandResult made = RunCommand("truncate -s 24M " + Quote(image) + " && mkntfs -F -Q -s 512 -c " +
                                  std::to_string(cluster) + " -L DECODER " + Quote(image));
  if (made.exit_code != 0) throw std::runtime_error("mkntfs: " + made.output);
  ntfs3g::ntfs_volume* vol = ntfs3g::ntfs_mount(image.c_str(), ntfs3g::NTFS_MNT_NONE);
  Check(vol != nullptr, "mount");
  // Switches compression on for this mount; the compressed folder and file near the end depend on
  // it.
  vol->state |= 1UL << ntfs3g::NV_Compression;
  RichImage rich;
  rich.path = image;
  std::mt19937 rng(1234);
  ntfs3g::ntfs_inode* root = ntfs3g::ntfs_inode_open(vol, ntfs3g::FILE_root);
  Check(root != nullptr, "open root");

  // Fragmented files: one cluster each in turn.
  std::vector<ntfs3g::ntfs_inode*> frags;
  std::vector<ntfs3g::ntfs_attr*> frag_data;
  for (int i = 0; i < 4; ++i) {
    frags.push_back(Create(root, "frag" + std::to_string(i)));
    frag_data.push_back(OpenData(frags.back()));
    rich.records["frag" + std::to_string(i)] = Number(frags.back());
  }
  ntfs3g::ntfs_inode* big = Create(root, "bigfrag");
  ntfs3g::ntfs_attr* big_data = OpenData(big);
  rich.records["bigfrag"] = Number(big);
  ntfs3g::ntfs_inode* streams = Create(root, "streams");
  rich.records["streams"] = Number(streams);
  ntfs3g::ntfs_attr* alpha = OpenData(streams, "alpha");
  // 40 bytes fit in the record, so this stream stays resident beside the non-resident one that
  // grows next to it.
  Append(alpha, Pattern(rng, 40));
  ntfs3g::ntfs_attr_close(alpha);
  // Opening it once is enough to add the stream; its content comes in the turns below.
  ntfs3g::ntfs_attr* beta = OpenData(streams, "beta");
  ntfs3g::ntfs_attr_close(beta);
  // Appends in turns, each through a fresh open so that nothing is
  // allocated ahead: every file's clusters interleave with the others'.
  std::vector<std::pair<ntfs3g::ntfs_inode*, std::string>> turns;
  for (auto* ni : frags) turns.emplace_back(ni, "");
  turns.emplace_back(streams, "beta");
  // Five streams take part, the four files and beta. With 4096-byte clusters each ends at 24 *
  // 4096 = 98304 bytes, one cluster from each turn.
  for (int turn = 0; turn < 24; ++turn) {
    for (auto& [ni, stream] : turns) AppendFresh(ni, stream, cluster, rng);
  }
  // So many runs that the data attribute continues in extension records.
  ntfs3g::ntfs_inode* filler = Create(root, "filler");
  // With 4096-byte clusters the big file grows to 400 * 4096 = 1638400 bytes. The filler has no
  // entry in the records map; it serves to separate the big file's clusters.
  for (int turn = 0; turn < 400; ++turn) {
    AppendFresh(big, "", cluster, rng);
    AppendFresh(filler, "", cluster, rng);
    // Giving the filler's clusters back now and then leaves holes that
    // later appends fill, so the runs do not line up again.
    if (turn % 50 == 49) {
      // Reached at turns 49, 99 and so on up to 399, eight times in all, so the filler also ends
      // empty.
      ntfs3g::ntfs_attr* na = OpenData(filler);
      Check(ntfs3g::ntfs_attr_truncate(na, 0) == 0, "truncate filler");
      ntfs3g::ntfs_attr_close(na);
    }
  }
  ntfs3g::ntfs_inode_close(filler);
  ntfs3g::ntfs_attr_close(big_data);
  for (auto* na : frag_data) ntfs3g::ntfs_attr_close(na);

  // A folder big enough for an index allocation, with a second name of "hard".
  ntfs3g::ntfs_inode* sub = Create(root, "sub", true);
  rich.records["sub"] = Number(sub);
  // An index entry takes a 16-byte header, 66 fixed bytes of file name attribute and two bytes per
  // character, rounded up to 8. The names have 26 or 27 characters, so each entry needs 136 bytes
  // and the sixty about 8 KiB, far more than the index root can hold inside a 1 KiB record.
  for (int i = 0; i < 60; ++i) {
    ntfs3g::ntfs_inode* f = Create(sub, "entry-with-a-longer-name-" + std::to_string(i));
    ntfs3g::ntfs_inode_close(f);
  }
  ntfs3g::ntfs_inode* hard = Create(root, "hard");
  rich.records["hard"] = Number(hard);
  {
    ntfs3g::ntfs_attr* na = OpenData(hard);
    Append(na, Pattern(rng, 3 * static_cast<std::size_t>(cluster)));
    ntfs3g::ntfs_attr_close(na);
    UName u("hard2");
    // The second name lies in another folder, so the record holds two file name attributes with
    // different parents and the path depends on which one is taken.
    Check(ntfs3g::ntfs_link(hard, sub, u.chars, static_cast<ntfs3g::u8>(u.length)) == 0, "link hard2");
  }
  // Eight names of 200 characters do not fit in one record with the rest.
  ntfs3g::ntfs_inode* links = Create(root, "links");
  rich.records["links"] = Number(links);
  // Each of these names takes 66 + 400 bytes and a 24-byte attribute header, 496 after rounding to
  // 8, so the eight need 3968 bytes.
  for (int i = 0; i < 8; ++i) {
    UName u(std::string(200, static_cast<char>('a' + i)));
    Check(ntfs3g::ntfs_link(links, sub, u.chars, static_cast<ntfs3g::u8>(u.length)) == 0, "link long name");
  }
  {
    ntfs3g::ntfs_attr* na = OpenData(links);
    Append(na, Pattern(rng, 2 * static_cast<std::size_t>(cluster)));
    ntfs3g::ntfs_attr_close(na);
  }
  // Many non-resident named streams: most of them move to extension records.
  ntfs3g::ntfs_inode* many = Create(root, "manystreams");
  rich.records["manystreams"] = Number(many);
  // The outer loop goes over the turns, so the two pieces of a stream are separated by pieces of
  // the other 23. Counting from 10 gives names of equal length, s10 to s33.
  for (int turn = 0; turn < 2; ++turn) {
    for (int i = 0; i < 24; ++i) AppendFresh(many, "s" + std::to_string(10 + i), cluster, rng);
  }
  // One cluster in every two: a run and a hole each time, so many that the
  // data continues in extension records (lowest virtual cluster above 0).
  ntfs3g::ntfs_inode* holes = Create(root, "holes");
  rich.records["holes"] = Number(holes);
  {
    ntfs3g::ntfs_attr* na = OpenData(holes);
    for (int i = 0; i < 400; ++i) {
      const std::vector<std::uint8_t> bytes = Pattern(rng, static_cast<std::size_t>(cluster));
      // Piece i starts at cluster 2 * i: 0, 2, 4 up to 798. The file is therefore 799 clusters
      // long, of which 400 were written and the odd ones between them were not.
      Check(ntfs3g::ntfs_attr_pwrite(na, std::int64_t{2 * i} * cluster, cluster, bytes.data()) == cluster,
            "write holes");
    }
    ntfs3g::ntfs_attr_close(na);
  }
  ntfs3g::ntfs_inode* empty = Create(root, "empty");
  rich.records["empty"] = Number(empty);

  // Compressed: a folder marked compressed passes the mark to new files.
  ntfs3g::ntfs_inode* zdir = Create(root, "zdir", true);
  rich.records["zdir"] = Number(zdir);
  // The mark has to be on the folder before the file is created, because a new file takes it over
  // at creation; setting it later would leave the file uncompressed.
  zdir->flags = static_cast<ntfs3g::FILE_ATTR_FLAGS>(zdir->flags | ntfs3g::FILE_ATTR_COMPRESSED);
  ntfs3g::ntfs_inode_mark_dirty(zdir);
  ntfs3g::ntfs_inode* packed = Create(zdir, "packed");
  rich.records["zdir\\packed"] = Number(packed);
  {
    ntfs3g::ntfs_attr* na = OpenData(packed);
    std::vector<std::uint8_t> bytes;
    // Twelve blocks of 16 KiB make 196608 bytes. NTFS compresses in units of 16 clusters: with 1
    // KiB clusters a unit is exactly one block, while with 4 KiB clusters it is 64 KiB and mixes
    // two blocks of each kind.
    for (int block = 0; block < 12; ++block) {
      // Alternate blocks that compress well with blocks that do not.
      std::vector<std::uint8_t> piece = block % 2 == 0 ? std::vector<std::uint8_t>(16384, 'z') : Pattern(rng, 16384);
      bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    Check(ntfs3g::ntfs_attr_pwrite(na, 0, static_cast<std::int64_t>(bytes.size()), bytes.data()) ==
              static_cast<std::int64_t>(bytes.size()),
          "write packed");
    // Finishes the compression of what was written last. It needs the open handle, so it comes
    // before the close.
    ntfs3g::ntfs_attr_pclose(na);
    ntfs3g::ntfs_attr_close(na);
  }

  // Files are closed before the folders that hold them, and the root last: closing writes back
  // changed inodes and may update the index entry in the parent.
  for (ntfs3g::ntfs_inode* ni : {packed, zdir, empty, holes, many, links, hard, sub, streams, big})
    ntfs3g::ntfs_inode_close(ni);
  for (auto* ni : frags) ntfs3g::ntfs_inode_close(ni);
  ntfs3g::ntfs_inode_close(root);
  // An unmount that fails may leave changes unwritten, so the image is handed out only after this
  // check.
  Check(ntfs3g::ntfs_umount(vol, ntfs3g::FALSE) == 0, "unmount");
  return rich;
}

// Fills numbered folders with small files. The files count includes folders and neighbours: 10
// files with per_folder 4 and fragmented_every 5 give 3 folders and 2 neighbours, so 15, with
// fragmented at 2. The records map lists just the fragmented files, under folder and name.
// per_folder must not be 0, while 0 for fragmented_every or resident_every switches that kind off.
ManyFilesImage BuildManyFilesImage(const std::filesystem::path& image, int cluster, std::uint64_t megabytes,
                                   std::uint32_t files, std::uint32_t per_folder, std::uint32_t fragmented_every,
                                   int fragments, std::uint32_t resident_every) {
  std::filesystem::remove(image);
  CommandResult made = RunCommand("truncate -s " + std::to_string(megabytes) + "M " + Quote(image) +
                                  " && mkntfs -F -Q -s 512 -c " + std::to_string(cluster) + " -L MANY " + Quote(image));
  if (made.exit_code != 0) throw std::runtime_error("mkntfs: " + made.output);
  ntfs3g::ntfs_volume* vol = ntfs3g::ntfs_mount(image.c_str(), ntfs3g::NTFS_MNT_NONE);
  Check(vol != nullptr, "mount");
  ManyFilesImage many;
  many.path = image;
  std::mt19937 rng(99);
  ntfs3g::ntfs_inode* root = ntfs3g::ntfs_inode_open(vol, ntfs3g::FILE_root);
  Check(root != nullptr, "open root");
  // Two buffers serve the whole image, so many files have equal content and cannot be told apart
  // by their bytes. 100 bytes are few enough to stay in the record.
  const std::vector<std::uint8_t> small = Pattern(rng, 100);
  const std::vector<std::uint8_t> piece = Pattern(rng, static_cast<std::size_t>(cluster));
  ntfs3g::ntfs_inode* folder = nullptr;
  std::string folder_name;
  for (std::uint32_t i = 0; i < files; ++i) {
    // True for i = 0 as well, so a folder is open before the first file needs one. The previous
    // folder is closed here and the last one after the loop.
    if (i % per_folder == 0) {
      if (folder != nullptr) ntfs3g::ntfs_inode_close(folder);
      char name[16];
      std::snprintf(name, sizeof name, "d%03u", i / per_folder);
      folder_name = name;
      folder = Create(root, folder_name, true);
      ++many.files;
    }
    char name[16];
    std::snprintf(name, sizeof name, "f%05u", i);
    ntfs3g::ntfs_inode* file = Create(folder, name);
    ++many.files;
    // Tested before resident_every, so a file whose number matches both is fragmented.
    if (fragmented_every != 0 && i % fragmented_every == 0) {
      // Turns with a neighbour: each piece lands after the neighbour's.
      ntfs3g::ntfs_inode* neighbour = Create(folder, std::string(name) + "n");
      ++many.files;
      for (int turn = 0; turn < fragments; ++turn) {
        // Both handles are closed after each piece, so neither file keeps clusters reserved ahead
        // that would join its pieces up.
        ntfs3g::ntfs_attr* na = OpenData(file);
        Append(na, piece);
        ntfs3g::ntfs_attr_close(na);
        ntfs3g::ntfs_attr* nb = OpenData(neighbour);
        Append(nb, piece);
        ntfs3g::ntfs_attr_close(nb);
      }
      ntfs3g::ntfs_inode_close(neighbour);
      many.records[folder_name + "\\" + name] = Number(file);
      ++many.fragmented;
    } else {
      ntfs3g::ntfs_attr* na = OpenData(file);
      Append(na, resident_every != 0 && i % resident_every == 0 ? small : piece);
      ntfs3g::ntfs_attr_close(na);
    }
    ntfs3g::ntfs_inode_close(file);
  }
  if (folder != nullptr) ntfs3g::ntfs_inode_close(folder);
  ntfs3g::ntfs_inode_close(root);
  Check(ntfs3g::ntfs_umount(vol, ntfs3g::FALSE) == 0, "unmount");
  return many;
}

// Writes a row of equal files, empties every second one, and then writes large files in small
// steps so that they spread over the gaps. The records returned cover the files that still hold
// data: the odd-numbered ones, the tail if asked for, and the large ones.
HoleFilledImage BuildHoleFilledImage(const std::filesystem::path& image, int cluster, std::uint64_t megabytes,
                                     std::uint32_t hole_kib, std::uint32_t holes,
                                     const std::vector<std::uint32_t>& large_kib, bool fill_tail) {
  std::filesystem::remove(image);
  CommandResult made =
      RunCommand("truncate -s " + std::to_string(megabytes) + "M " + Quote(image) + " && mkntfs -F -Q -s 512 -c " +
                 std::to_string(cluster) + " -L HOLES " + Quote(image));
  if (made.exit_code != 0) throw std::runtime_error("mkntfs: " + made.output);
  ntfs3g::ntfs_volume* vol = ntfs3g::ntfs_mount(image.c_str(), ntfs3g::NTFS_MNT_NONE);
  Check(vol != nullptr, "mount");
  HoleFilledImage built;
  built.path = image;
  std::mt19937 rng(40);
  ntfs3g::ntfs_inode* root = ntfs3g::ntfs_inode_open(vol, ntfs3g::FILE_root);
  Check(root != nullptr, "open root");
  // Writes the whole content in a single append and records the file's number. It uses the current
  // root, so it is called before the volume is mounted again.
  auto write_file = [&](const std::string& name, std::uint64_t bytes) {
    ntfs3g::ntfs_inode* file = Create(root, name);
    ntfs3g::ntfs_attr* na = OpenData(file);
    Append(na, Pattern(rng, static_cast<std::size_t>(bytes)));
    ntfs3g::ntfs_attr_close(na);
    built.records[name] = Number(file);
    ntfs3g::ntfs_inode_close(file);
  };
  std::vector<std::string> emptied;
  for (std::uint32_t i = 0; i < holes; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "h%04u", i);
    write_file(name, std::uint64_t{hole_kib} * 1024);
    // With holes = 5, files 0, 2 and 4 are emptied later while 1 and 3 stay and keep the gaps
    // apart. The parameter is thus the number of files, about twice that of the gaps.
    if (i % 2 == 0) emptied.push_back(name);
  }
  if (fill_tail) {
    // All other free space but a little room for records goes to one file
    // before the holes open, written in steps while there is room.
    ntfs3g::ntfs_inode* file = Create(root, "tail");
    ntfs3g::ntfs_attr* na = OpenData(file);
    const std::vector<std::uint8_t> step = Pattern(rng, static_cast<std::size_t>(16 * vol->cluster_size));
    // The free space call refreshes free_clusters, so the limit is tested against the current
    // bitmap before each step. A step takes 16 clusters and runs only with more than 272 free,
    // which leaves about 256 for records and indexes. A step that fails or falls short ends the
    // loop without an exception.
    while (ntfs3g::ntfs_volume_get_free_space(vol) == 0 && vol->free_clusters > 256 + 16 &&
           ntfs3g::ntfs_attr_pwrite(na, na->data_size, static_cast<std::int64_t>(step.size()), step.data()) ==
               static_cast<std::int64_t>(step.size())) {
    }
    ntfs3g::ntfs_attr_close(na);
    built.records["tail"] = Number(file);
    ntfs3g::ntfs_inode_close(file);
  }
  for (const std::string& name : emptied) {
    // The number is read from the map here, so the entry is erased only after the file has been
    // truncated and closed.
    ntfs3g::ntfs_inode* file = ntfs3g::ntfs_inode_open(vol, built.records[name]);
    Check(file != nullptr, "open " + name);
    ntfs3g::ntfs_attr* na = OpenData(file);
    Check(ntfs3g::ntfs_attr_truncate(na, 0) == 0, "truncate " + name);
    ntfs3g::ntfs_attr_close(na);
    ntfs3g::ntfs_inode_close(file);
    built.records.erase(name);
  }
  // Mounted again, the library allocates from the start of the data zone,
  // into the holes.
  ntfs3g::ntfs_inode_close(root);
  // The unmount needs all inodes closed, the root included, and it invalidates them; root and vol
  // are therefore both obtained afresh below.
  Check(ntfs3g::ntfs_umount(vol, ntfs3g::FALSE) == 0, "unmount");
  vol = ntfs3g::ntfs_mount(image.c_str(), ntfs3g::NTFS_MNT_NONE);
  Check(vol != nullptr, "mount");
  root = ntfs3g::ntfs_inode_open(vol, ntfs3g::FILE_root);
  Check(root != nullptr, "open root");
  // In steps of a hole, as a program writes a file bit by bit.
  for (std::size_t i = 0; i < large_kib.size(); ++i) {
    const std::string name = "large" + std::to_string(i);
    ntfs3g::ntfs_inode* file = Create(root, name);
    ntfs3g::ntfs_attr* na = OpenData(file);
    // For 100 KiB with gaps of 32 KiB the appends are 32, 32, 32 and 4 KiB, all through one
    // handle. hole_kib must be above 0 here, or the loop would not advance.
    for (std::uint32_t done = 0; done < large_kib[i]; done += hole_kib)
      Append(na, Pattern(rng, std::size_t{std::min(hole_kib, large_kib[i] - done)} * 1024));
    ntfs3g::ntfs_attr_close(na);
    built.records[name] = Number(file);
    ntfs3g::ntfs_inode_close(file);
  }
  ntfs3g::ntfs_inode_close(root);
  Check(ntfs3g::ntfs_umount(vol, ntfs3g::FALSE) == 0, "unmount");
  return built;
}

// Places files one after the other in the order of files_kib, then empties some. Three files of 64
// KiB with the middle one emptied leave a 64 KiB gap between the other two, 16 clusters at 4096
// bytes. Unlike the builder above, the map returned keeps the emptied files, whose records still
// exist.
std::map<std::string, std::uint32_t> BuildLaidOutImage(
    const std::filesystem::path& image, int cluster, std::uint64_t megabytes,
    const std::vector<std::pair<std::string, std::uint32_t>>& files_kib, const std::vector<std::string>& emptied) {
  std::filesystem::remove(image);
  CommandResult made = RunCommand("truncate -s " + std::to_string(megabytes) + "M " + Quote(image) +
                                  " && mkntfs -F -Q -s 512 -c " + std::to_string(cluster) + " -L LAID " + Quote(image));
  if (made.exit_code != 0) throw std::runtime_error("mkntfs: " + made.output);
  ntfs3g::ntfs_volume* vol = ntfs3g::ntfs_mount(image.c_str(), ntfs3g::NTFS_MNT_NONE);
  Check(vol != nullptr, "mount");
  std::mt19937 rng(71);
  std::map<std::string, std::uint32_t> records;
  ntfs3g::ntfs_inode* root = ntfs3g::ntfs_inode_open(vol, ntfs3g::FILE_root);
  Check(root != nullptr, "open root");
  for (const auto& [name, kib] : files_kib) {
    ntfs3g::ntfs_inode* file = Create(root, name);
    ntfs3g::ntfs_attr* na = OpenData(file);
    Append(na, Pattern(rng, std::size_t{kib} * 1024));
    ntfs3g::ntfs_attr_close(na);
    records[name] = Number(file);
    ntfs3g::ntfs_inode_close(file);
    // Mounted again, the library takes the next file's clusters from the
    // first free one of the data zone; within one mount it would start the
    // next file further on.
    ntfs3g::ntfs_inode_close(root);
    Check(ntfs3g::ntfs_umount(vol, ntfs3g::FALSE) == 0, "unmount");
    vol = ntfs3g::ntfs_mount(image.c_str(), ntfs3g::NTFS_MNT_NONE);
    Check(vol != nullptr, "mount");
    root = ntfs3g::ntfs_inode_open(vol, ntfs3g::FILE_root);
    Check(root != nullptr, "open root");
  }
  // Done after all files are written, as a later file would otherwise settle in the gap. A name
  // that is not among files_kib makes at() throw.
  for (const std::string& name : emptied) {
    ntfs3g::ntfs_inode* file = ntfs3g::ntfs_inode_open(vol, records.at(name));
    Check(file != nullptr, "open " + name);
    ntfs3g::ntfs_attr* na = OpenData(file);
    Check(ntfs3g::ntfs_attr_truncate(na, 0) == 0, "truncate " + name);
    ntfs3g::ntfs_attr_close(na);
    ntfs3g::ntfs_inode_close(file);
  }
  ntfs3g::ntfs_inode_close(root);
  Check(ntfs3g::ntfs_umount(vol, ntfs3g::FALSE) == 0, "unmount");
  return records;
}

// Works on an existing image and looks for the name in the root folder. All attribute flags go to
// zero, the archive flag too.
void ClearNtfsAttributes(const std::filesystem::path& image, const std::string& name) {
  ntfs3g::ntfs_volume* vol = ntfs3g::ntfs_mount(image.c_str(), ntfs3g::NTFS_MNT_NONE);
  Check(vol != nullptr, "mount");
  ntfs3g::ntfs_inode* root = ntfs3g::ntfs_inode_open(vol, ntfs3g::FILE_root);
  Check(root != nullptr, "open root");
  UName u(name);
  const ntfs3g::u64 reference = ntfs3g::ntfs_inode_lookup_by_name(root, u.chars, u.length);
  // The lookup answers with a full file reference, or with all bits set if the name was not found.
  Check(reference != static_cast<ntfs3g::u64>(-1), "look up " + name);
  ntfs3g::ntfs_inode* file = ntfs3g::ntfs_inode_open(vol, reference);
  Check(file != nullptr, "open " + name);
  file->flags = static_cast<ntfs3g::FILE_ATTR_FLAGS>(0);
  {
    // Written back on close: the standard information and the index entry.
    using namespace ntfs3g;
    NInoSetDirty(file);
    NInoFileNameSetDirty(file);
  }
  // The changed flags reach the image in this close, which is why its result is checked. The root
  // is closed afterwards because its index holds the entry being updated.
  Check(ntfs3g::ntfs_inode_close(file) == 0, "close " + name);
  ntfs3g::ntfs_inode_close(root);
  Check(ntfs3g::ntfs_umount(vol, ntfs3g::FALSE) == 0, "unmount");
}

// Changes files in the root folder of an existing image, in a fixed order: delete, grow, rewrite,
// create. A deleted name can therefore be created again in the same call, and new content may land
// in space just freed. Only the created files are in the map returned.
std::map<std::string, std::uint32_t> ChangeNtfsFiles(const std::filesystem::path& image,
                                                     const NtfsFileChanges& changes) {
  ntfs3g::ntfs_volume* vol = ntfs3g::ntfs_mount(image.c_str(), ntfs3g::NTFS_MNT_NONE);
  Check(vol != nullptr, "mount");
  std::mt19937 rng(63);
  std::map<std::string, std::uint32_t> made;
  auto open_root = [&] {
    ntfs3g::ntfs_inode* root = ntfs3g::ntfs_inode_open(vol, ntfs3g::FILE_root);
    Check(root != nullptr, "open root");
    return root;
  };
  // The root is a parameter because the deletions open a new one for each file. The caller closes
  // the inode it gets.
  auto open_file = [&](ntfs3g::ntfs_inode* root, const std::string& name) {
    UName u(name);
    const ntfs3g::u64 reference = ntfs3g::ntfs_inode_lookup_by_name(root, u.chars, u.length);
    Check(reference != static_cast<ntfs3g::u64>(-1), "look up " + name);
    ntfs3g::ntfs_inode* file = ntfs3g::ntfs_inode_open(vol, reference);
    Check(file != nullptr, "open " + name);
    return file;
  };
  for (const std::string& name : changes.deleted) {
    // ntfs_delete closes both inodes, whatever it answers.
    ntfs3g::ntfs_inode* root = open_root();
    ntfs3g::ntfs_inode* file = open_file(root, name);
    UName u(name);
    Check(ntfs3g::ntfs_delete(vol, nullptr, file, root, u.chars, static_cast<ntfs3g::u8>(u.length)) == 0,
          "delete " + name);
  }
  // Opened once the deletions are over and shared by all later steps, up to the close before the
  // unmount.
  ntfs3g::ntfs_inode* root = open_root();
  auto write_to = [&](const std::string& name, std::uint32_t kib, bool whole) {
    ntfs3g::ntfs_inode* file = open_file(root, name);
    ntfs3g::ntfs_attr* na = OpenData(file);
    // With the data cut to zero, the append below starts at offset 0. For a file of 64 KiB and kib
    // = 16, growing gives 80 KiB and rewriting 16 KiB.
    if (whole) Check(ntfs3g::ntfs_attr_truncate(na, 0) == 0, "truncate " + name);
    Append(na, Pattern(rng, std::size_t{kib} * 1024));
    ntfs3g::ntfs_attr_close(na);
    ntfs3g::ntfs_inode_close(file);
  };
  for (const auto& [name, kib] : changes.grown_kib) write_to(name, kib, false);
  for (const auto& [name, kib] : changes.rewritten_kib) write_to(name, kib, true);
  for (const auto& [name, kib] : changes.created_kib) {
    ntfs3g::ntfs_inode* file = Create(root, name);
    ntfs3g::ntfs_attr* na = OpenData(file);
    Append(na, Pattern(rng, std::size_t{kib} * 1024));
    ntfs3g::ntfs_attr_close(na);
    made[name] = Number(file);
    ntfs3g::ntfs_inode_close(file);
  }
  ntfs3g::ntfs_inode_close(root);
  Check(ntfs3g::ntfs_umount(vol, ntfs3g::FALSE) == 0, "unmount");
  return made;
}

// ---------------------------------------------------------------------------
// The record source over the image file.

CImageRecordSource::CImageRecordSource(const std::filesystem::path& image) : m_image(ReadFileBytes(image)) {
  // The whole image is held in memory, so later changes to the file on disk are not seen. The size
  // test comes first because the fields read below all lie in the first 512 bytes.
  if (m_image.size() < 512 || std::memcmp(m_image.data() + 3, "NTFS    ", 8) != 0) {
    throw std::runtime_error("not an NTFS image: " + image.string());
  }
  const std::uint8_t* boot = m_image.data();
  const std::uint32_t sector = Get16(boot + 0x0B);
  const std::uint32_t cluster = sector * boot[0x0D];
  // The byte is signed: a positive value counts clusters, a negative one is a power of two in
  // bytes. 0xF6 is -10 and gives 1 << 10 = 1024.
  const std::int8_t per_record = static_cast<std::int8_t>(boot[0x40]);
  m_recordSize = per_record > 0 ? per_record * cluster : 1u << (-per_record);
  const std::uint64_t mft_lcn = Get64(boot + 0x30);
  m_volume.VolumeSerialNumber.QuadPart = static_cast<LONGLONG>(Get64(boot + 0x48));
  m_volume.NumberSectors.QuadPart = static_cast<LONGLONG>(Get64(boot + 0x28));
  // Whole clusters only: 49151 sectors of 512 bytes with 4096-byte clusters give 6143, and the
  // remainder is dropped.
  m_volume.TotalClusters.QuadPart = static_cast<LONGLONG>(Get64(boot + 0x28) * sector / cluster);
  m_volume.BytesPerSector = sector;
  m_volume.BytesPerCluster = cluster;
  m_volume.BytesPerFileRecordSegment = m_recordSize;
  // Integer division: 0 when a record is smaller than a cluster, as with 1024 and 4096.
  m_volume.ClustersPerFileRecordSegment = m_recordSize / cluster;
  m_volume.MftStartLcn.QuadPart = static_cast<LONGLONG>(mft_lcn);
  m_volume.Mft2StartLcn.QuadPart = static_cast<LONGLONG>(Get64(boot + 0x38));

  // Record 0 locates the rest of the table: the runs of its unnamed data.
  std::vector<std::uint8_t> zero(m_image.begin() + static_cast<std::ptrdiff_t>(mft_lcn * cluster),
                                 m_image.begin() + static_cast<std::ptrdiff_t>(mft_lcn * cluster + m_recordSize));
  // The fix-ups are applied in place, which is why the record was copied out of the image first.
  // Until then the last two bytes of each sector hold the check value and not the data.
  if (ApplyUpdateSequence(zero.data(), m_recordSize, sector) != STATUS_SUCCESS) {
    throw std::runtime_error("record 0 has broken fix-ups");
  }
  std::uint32_t offset = Get16(zero.data() + kRecFirstAttribute);
  // The 8 bytes are the type and length fields that start each attribute; the end mark stops the
  // walk.
  while (offset + 8 <= m_recordSize && Get32(zero.data() + offset) != kAttrEnd) {
    const std::uint8_t* a = zero.data() + offset;
    if (Get32(a) == kTypeData && a[kAttrNameLength] == 0 && a[kAttrNonResident] == 1) {
      m_mftBytes = Get64(a + kAttrInitializedSize);
      const std::uint8_t* p = a + Get16(a + kAttrPairsOffset);
      std::int64_t lcn = 0;
      std::uint64_t vcn = 0;
      // The low half of the first byte is the size of the length field, the high half that of the
      // cluster offset, both little-endian. With 4096-byte clusters, 21 10 00 04 is 16 clusters at
      // 1024, stored as {0, 4194304, 65536}. 11 08 F0 then is 8 clusters at 1024 - 16 = 1008,
      // stored as {65536, 4128768, 32768}. A zero byte ends the list.
      while (*p != 0) {
        const int ls = *p & 0xF, os = *p >> 4;
        std::uint64_t length = 0;
        for (int i = ls; i > 0; --i) length = (length << 8) | p[i];
        // The offset is relative to the previous run and signed. Only its top byte carries the
        // sign, so that one is read as signed and the lower ones are added to it: 00 FF gives -1 *
        // 256 + 0 = -256.
        std::int64_t delta = os ? static_cast<std::int8_t>(p[ls + os]) : 0;
        for (int i = os - 1; i > 0; --i) delta = delta * 256 + p[ls + i];
        lcn += delta;
        m_mftRuns.push_back({vcn * cluster, static_cast<std::uint64_t>(lcn) * cluster, length * cluster});
        vcn += length;
        p += 1 + ls + os;
      }
    }
    offset += Get32(a + kAttrLength);
  }
  m_volume.MftValidDataLength.QuadPart = static_cast<LONGLONG>(m_mftBytes);
}

std::vector<std::uint8_t> CImageRecordSource::RawRecord(std::uint32_t record) const {
  // An override replaces the record from the image and is returned unchanged, without fix-ups and
  // at whatever length it has.
  auto o = m_overrides.find(record);
  if (o != m_overrides.end()) return o->second;
  const std::uint64_t at = std::uint64_t{record} * m_recordSize;
  // A record has to lie wholly inside one run. With the two runs from the example above, record 70
  // of 1024 bytes is at 71680, 6144 into the second run, so at 4134912 in the image. An empty
  // result stands for a record outside the table as well as for one with broken fix-ups.
  for (const Run& run : m_mftRuns) {
    if (at >= run.mft_offset && at + m_recordSize <= run.mft_offset + run.length) {
      const std::uint64_t from = run.image_offset + (at - run.mft_offset);
      std::vector<std::uint8_t> bytes(m_image.begin() + static_cast<std::ptrdiff_t>(from),
                                      m_image.begin() + static_cast<std::ptrdiff_t>(from + m_recordSize));
      if (ApplyUpdateSequence(bytes.data(), m_recordSize, m_volume.BytesPerSector) != STATUS_SUCCESS) return {};
      return bytes;
    }
  }
  return {};
}

NTSTATUS CImageRecordSource::GetFileRecord(std::uint64_t record, void* reply, std::uint32_t reply_size,
                                           std::uint32_t* returned) {
  // Counts calls, including those that fail below.
  ++m_reads;
  *returned = 0;
  if (reply_size < NTFS_FILE_RECORD_OUTPUT_HEADER + m_recordSize) return STATUS_BUFFER_TOO_SMALL;
  // A number beyond the table is brought down to its last record. From there the search goes
  // downwards to the nearest record in use, as the Windows file system control does: if 70 and 69
  // are free and 68 is in use, a request for 70 is answered with 68.
  std::uint64_t n = std::min<std::uint64_t>(record, RecordCount() - 1);
  for (;; --n) {
    std::vector<std::uint8_t> bytes = RawRecord(static_cast<std::uint32_t>(n));
    if (bytes.size() == m_recordSize && std::memcmp(bytes.data(), "FILE", 4) == 0 &&
        (Get16(bytes.data() + kRecFlags) & kRecFlagInUse) != 0) {
      auto* out = static_cast<std::uint8_t*>(reply);
      // The number found goes into the reply, not the one asked for, so the caller can tell by
      // comparing them that its record is free. The record length follows at offset 8.
      Put64(out, n);
      Put32(out + 8, m_recordSize);
      std::memcpy(out + NTFS_FILE_RECORD_OUTPUT_HEADER, bytes.data(), m_recordSize);
      *returned = static_cast<std::uint32_t>(NTFS_FILE_RECORD_OUTPUT_HEADER) + m_recordSize;
      return STATUS_SUCCESS;
    }
    // Without an override, a record that lacks the signature is passed over like a free one.
    if (bytes.size() == m_recordSize && std::memcmp(bytes.data(), "FILE", 4) != 0 &&
        m_overrides.count(static_cast<std::uint32_t>(n)) != 0) {
      // A damaged override is handed out as it is.
      auto* out = static_cast<std::uint8_t*>(reply);
      Put64(out, n);
      Put32(out + 8, m_recordSize);
      std::memcpy(out + NTFS_FILE_RECORD_OUTPUT_HEADER, bytes.data(), m_recordSize);
      *returned = static_cast<std::uint32_t>(NTFS_FILE_RECORD_OUTPUT_HEADER) + m_recordSize;
      return STATUS_SUCCESS;
    }
    // Records from the image have the full size or are empty, so another length can only come from
    // an override. It is reported as corruption and ends the search.
    if (bytes.size() != m_recordSize && !bytes.empty()) return STATUS_FILE_CORRUPT_ERROR;
    // n is unsigned, so the loop has to stop here before it would wrap below zero.
    if (n == 0) return STATUS_NO_SUCH_FILE;
  }
}

NTSTATUS CImageRecordSource::ReadVolume(std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* done) {
  *done = 0;
  // A read that starts at or past the end fails, while one that only reaches past it is cut short
  // and succeeds: with 1000 bytes, 200 from offset 900 return 100.
  if (offset >= m_image.size()) return STATUS_END_OF_FILE;
  const std::uint64_t take = std::min<std::uint64_t>(length, m_image.size() - offset);
  std::memcpy(buffer, m_image.data() + offset, take);
  *done = static_cast<std::uint32_t>(take);
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// sleuthkit.

std::vector<IstatAttribute> Istat(const std::filesystem::path& image, std::uint32_t record) {
  // Parses the text istat prints for a person. Lines are ignored up to the attribute heading;
  // after it, a type line opens an attribute and lines of numbers add clusters to the latest one.
  CommandResult r = RunCommand("istat -f ntfs " + Quote(image) + " " + std::to_string(record));
  if (r.exit_code != 0) throw std::runtime_error("istat: " + r.output);
  std::vector<IstatAttribute> attributes;
  std::istringstream in(r.output);
  std::string line;
  bool in_attributes = false;
  while (std::getline(in, line)) {
    if (line.rfind("Attributes:", 0) == 0) {
      in_attributes = true;
      continue;
    }
    if (!in_attributes) continue;
    // "Type: $DATA (128-4)   Name: N/A   Non-Resident   size: 20000  init_size: 20000"
    if (line.rfind("Type: ", 0) == 0) {
      // The search finds the first "size: ", which stands before the one inside "init_size: ", so
      // the size is the full data size and not the initialized one.
      const std::size_t open = line.find('('), name = line.find("Name: "), size = line.find("size: ");
      if (open == std::string::npos || name == std::string::npos || size == std::string::npos) continue;
      IstatAttribute a;
      // The conversion stops at the first character that is not a digit, so "128-4)" gives 128 and
      // the attribute's id is dropped.
      a.type = static_cast<std::uint32_t>(std::stoul(line.substr(open + 1)));
      // Two spaces end the name, so a name with single spaces in it stays whole.
      const std::size_t name_end = line.find("  ", name + 6);
      const std::string text = line.substr(name + 6, name_end - (name + 6));
      a.name = text == "N/A" ? "" : text;
      a.resident = line.find("Non-Resident") == std::string::npos;
      a.size = std::stoull(line.substr(size + 6));
      attributes.push_back(a);
    } else if (!attributes.empty() && !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
      std::istringstream numbers(line);
      std::uint64_t n;
      while (numbers >> n) attributes.back().clusters.push_back(n);
    }
  }
  return attributes;
}

std::multimap<std::uint32_t, std::string> FlsNames(const std::filesystem::path& image) {
  // Lists all folders with full paths, joined by a forward slash, whereas the builders' maps use a
  // backslash. A record with several hard links appears once per name, hence the multimap.
  CommandResult r = RunCommand("fls -f ntfs -r -p " + Quote(image));
  if (r.exit_code != 0) throw std::runtime_error("fls: " + r.output);
  std::multimap<std::uint32_t, std::string> names;
  std::istringstream in(r.output);
  std::string line;
  // "r/r 64-128-2:<tab>frag0"; deleted entries carry a "*" before the number.
  while (std::getline(in, line)) {
    const std::size_t tab = line.find(":\t");
    if (tab == std::string::npos || line.find(" * ") != std::string::npos) continue;
    // Searching backwards from the colon finds the space before the number, whatever the type
    // column looks like. In the example it is at 3 and the colon at 12, so the number is read from
    // 4, giving 64 up to the dash, and the name starts at 14.
    const std::size_t space = line.rfind(' ', tab);
    if (space == std::string::npos) continue;
    const std::string name = line.substr(tab + 2);
    // Named streams are listed as "name:stream"; only names count here.
    if (name.find(':') != std::string::npos) continue;
    names.emplace(static_cast<std::uint32_t>(std::stoul(line.substr(space + 1))), name);
  }
  return names;
}

}  // namespace ntfstest
