/*
 * Builds FAT disk images with command-line tools, gives a volume model a prefix where those images
 * appear as drives, and reads FAT and NTFS images back through independent tools to judge the
 * result. Nearly all the image work goes through RunShell, whose exit code or captured text the
 * helpers then check or parse. In the fixture, SetUp creates the prefix, Attach links an image to
 * a letter, and OpenModel asks the platform for that drive's geometry before opening the model.
 * The prefix, map, receiver and message list belong to the fixture and are shared by its methods.
 */
#include "engine/volume/tests/VolumeTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "engine/volume/defragapi/include/DefragApi.h"
#include "tests/support/include/BuildTree.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/kernel.h"
#include "win/registry.h"
#include "win/text.h"

namespace volumetest {

void CRecordingStatistics::AddFile(HANDLE, HANDLE, const VolumeInfoRecord*, const CFileOb& file, std::uint32_t) {
  CountedFile counted;
  counted.kind = file.GetKind();
  counted.reference = file.GetFileReference();
  counted.type = file.GetAttribute().TypeCode;
  counted.allocated = file.GetAllocatedClusters();
  counted.fragments = file.GetFragments();
  counted.unmovable = file.IsUnmovable();
  if (file.GetNameNode() != nullptr) {
    // A file with a reference is recorded by its node's own name, one without by the full path
    // built from the node. With no node at all, the name stays empty.
    if (file.HasFileReference()) {
      counted.name = file.GetNameNode()->Name();
    } else {
      counted.name = file.GetNameNode()->BuildPath();
    }
  }
  files.push_back(counted);
}

// Returns the shell's exit code, or -1 when the pipe can't be opened or the shell didn't exit
// normally. If the pipe fails, `output` is left untouched.
int RunShell(const std::string& command, std::string* output) {
  // The redirection binds to the last command of the string only. After a script that ends in a
  // newline, it stands as an empty command on its own line.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  // Reads to end of file before closing, so a command with more output than the pipe holds can
  // finish writing and report its real exit code.
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
// Single quotes keep spaces and `$` literal in the shell; the path itself must hold no single
// quote, which would end the quoting.
std::string Q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

void CopyInto(const std::filesystem::path& image, const std::filesystem::path& scratch, const FatFile& file) {
  {
    // The inner block closes the stream, so every byte is flushed to the scratch file before mcopy
    // reads it.
    std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
    std::string bytes(file.bytes, '\0');
    // The content is repeatable: letters that depend on position and name length. For "::/A.TXT",
    // 8 characters long, byte 0 is 'a' + 8 = 'i' and byte 1 is 'a' + 15 = 'p'. Two files of equal
    // size and equal name length get the same bytes.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7 + file.name.size()) % 26);
    out << bytes;
  }
  std::string output;
  const std::size_t slash = file.name.rfind('/');
  // In "::/x" the last slash is at index 2, the root, so no directory is made. In "::/dir/x" it is
  // at 6 and "::/dir" is created. The result isn't checked, because the directory may exist from
  // an earlier file.
  if (slash != std::string::npos && slash > 3)
    RunShell("mmd -D s -i " + Q(image) + " '" + file.name.substr(0, slash) + "'");
  ASSERT_EQ(RunShell("mcopy -o -i " + Q(image) + " " + Q(scratch) + " '" + file.name + "'", &output), 0) << output;
}
}  // namespace

void MakeFatImage(const std::filesystem::path& image, int bits, int megabytes, int sectorsPerCluster,
                  const std::vector<FatFile>& files, const std::vector<std::string>& remove,
                  const std::vector<FatFile>& after) {
  std::string output;
  // The old image is removed first because mkfs.fat -C creates the file itself and refuses an
  // existing one. Its size argument counts blocks of 1024 bytes, so 64 megabytes is passed as
  // 65536.
  ASSERT_EQ(RunShell("rm -f " + Q(image) + " && mkfs.fat -C -F " + std::to_string(bits) + " -s " +
                         std::to_string(sectorsPerCluster) + " -n MODELTEST " + Q(image) + " " +
                         std::to_string(megabytes * 1024),
                     &output),
            0)
      << output;
  const std::filesystem::path scratch = image.string() + ".file";
  for (const auto& file : files) CopyInto(image, scratch, file);
  // Deletion has to come between the two copy rounds: it opens the holes that the files in `after`
  // can then fill.
  for (const auto& name : remove) ASSERT_EQ(RunShell("mdel -i " + Q(image) + " '" + name + "'", &output), 0) << output;
  for (const auto& file : after) CopyInto(image, scratch, file);
  std::filesystem::remove(scratch);
}

std::vector<std::uint64_t> FatChain(const std::filesystem::path& image, const std::string& name) {
  std::string output;
  RunShell("mshowfat -i " + Q(image) + " '" + name + "'", &output);
  // "::/name <2-5> <9-12>" : ranges of cluster numbers in chain order.
  std::vector<std::uint64_t> clusters;
  std::size_t at = 0;
  // Each pass takes one bracketed range and continues from its closing bracket. "<2-5> <9>" gives
  // 2, 3, 4, 5, 9: a range without a dash is a single cluster. Output without brackets gives an
  // empty chain.
  while ((at = output.find('<', at)) != std::string::npos) {
    const std::size_t end = output.find('>', at);
    const std::string range = output.substr(at + 1, end - at - 1);
    const std::size_t dash = range.find('-');
    const std::uint64_t first = std::stoull(range.substr(0, dash));
    const std::uint64_t last = dash == std::string::npos ? first : std::stoull(range.substr(dash + 1));
    for (std::uint64_t c = first; c <= last; ++c) clusters.push_back(c);
    at = end;
  }
  return clusters;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> RunsOf(const std::vector<std::uint64_t>& clusters) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  for (std::uint64_t c : clusters) {
    // A run grows only when the next cluster is exactly its first plus its count. 2, 3, 4, 9, 10
    // becomes (2,3), (9,2). The input isn't sorted, so a backward jump or a repeated cluster
    // starts a new run, as a file's fragments should be counted.
    if (!runs.empty() && runs.back().first + runs.back().second == c) {
      ++runs.back().second;
    } else {
      runs.emplace_back(c, 1);
    }
  }
  return runs;
}

void VolumeImageTest::SetUp() {
  // This must come first: Dir() and the paths below go through m_prefix.
  m_prefix = std::make_unique<TestPrefix>("model");
  std::filesystem::create_directories(m_prefix->path() / "dosdevices");
  std::filesystem::create_directories(m_prefix->path() / "drive_c");
  std::filesystem::create_directories(Dir());
  std::filesystem::create_directory_symlink(m_prefix->path() / "drive_c", m_prefix->path() / "dosdevices" / "c:");
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS";
  // In a Windows service key, Type 2 marks a file system driver and Start 3 one that is started on
  // demand.
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"Type", 2), ERROR_SUCCESS);
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"Start", 3), ERROR_SUCCESS);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"ImagePath", win::FromUtf8(BuildProgram("Trevfs.sys"))),
            ERROR_SUCCESS);
}

void VolumeImageTest::TearDown() { m_prefix.reset(); }

void VolumeImageTest::Attach(char letter, const std::filesystem::path& image) {
  // Drive links are lower case, so 'D' becomes "d:". create_symlink throws if the link exists, so
  // a letter can be attached once per prefix. A relative image path would be resolved from the
  // dosdevices directory, not from the working directory.
  const std::string name = std::string(1, static_cast<char>(std::tolower(letter))) + ":";
  std::filesystem::create_symlink(image, m_prefix->path() / "dosdevices" / name);
}

// Uses EXPECT because a function that returns a value can't use ASSERT. After a failed query the
// test goes on, with that field empty or zero.
DriveFacts VolumeImageTest::Facts(char letter) {
  DriveFacts facts;
  facts.root = std::u16string(1, static_cast<char16_t>(letter)) + u":\\";
  char16_t guid[64] = {};
  EXPECT_TRUE(GetVolumeNameForVolumeMountPointW(facts.root.c_str(), guid, 64));
  facts.volumeGuid = guid;
  char16_t fileSystem[32] = {};
  EXPECT_TRUE(GetVolumeInformationW(facts.root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, 32));
  facts.fileSystem = fileSystem;
  DWORD sectors = 0, bytes = 0, free = 0, total = 0;
  EXPECT_TRUE(GetDiskFreeSpaceW(facts.root.c_str(), &sectors, &bytes, &free, &total));
  facts.bytesPerSector = bytes;
  facts.sectorsPerCluster = sectors;
  facts.totalClusters = total;
  return facts;
}

DWORD VolumeImageTest::OpenModel(CVolume& volume, char letter, HANDLE stopEvent,
                                 const std::u16string& fileSystemOverride) {
  const DriveFacts facts = Facts(letter);
  // The map is sized from the same cluster total that is passed to Open, and gets its receiver
  // here, before the model starts.
  m_map.Init(&m_receiver, facts.volumeGuid, facts.totalClusters, CDiskMap::kDefaultBlocks);
  return volume.Open(
      facts.volumeGuid, facts.root, u"Drive " + facts.root.substr(0, 2), 30, 7,
      fileSystemOverride.empty() ? facts.fileSystem : fileSystemOverride, facts.bytesPerSector, facts.sectorsPerCluster,
      facts.totalClusters, u"MODELTEST", stopEvent, kLayoutModeDefault,
      [](void* user, const std::u16string&, std::uint32_t, const std::u16string& text) {
        // The lambda captures nothing, so the message list travels through the user pointer. The
        // fixture must outlive any use of this callback.
        static_cast<std::vector<std::u16string>*>(user)->push_back(text);
      },
      &m_messages);
}

void ForgetNextFreeHint(const std::filesystem::path& image, int bits) {
  // FAT16 has no such hint, so there is nothing to overwrite.
  if (bits != 32) return;
  std::string out;
  // Writes four 0xFF bytes, the "unknown" value, at byte 512 + 492 = 1004: the next-free field of
  // the information sector, taken to be sector 1 with 512-byte sectors. With bs=1 the seek counts
  // bytes, and notrunc keeps the rest of the image.
  ASSERT_EQ(RunShell("printf '\\377\\377\\377\\377' | dd of='" + image.string() +
                         "' bs=1 seek=$((512 + 0x1EC)) conv=notrunc status=none",
                     &out),
            0)
      << out;
}

// The copy is fragmented only if the image's free space already has holes. The content differs on
// each run, so compare it with a hash taken earlier, not with a fixed value. The source stays
// beside the image as ".data" and is overwritten by the next call.
void MakeFragmentedFile(const std::filesystem::path& image, const std::string& name, std::size_t bytes) {
  std::string out;
  ASSERT_EQ(RunShell("head -c " + std::to_string(bytes) + " /dev/urandom > '" + image.string() +
                         ".data' && mcopy -i '" + image.string() + "' '" + image.string() + ".data' " + name + " 2>&1",
                     &out),
            0)
      << out;
}

bool CheckerClean(const std::filesystem::path& image, bool ntfs, std::string& report) {
  const std::string quoted = "'" + image.string() + "'";
  if (ntfs) return RunShell("ntfsfix -n " + quoted, &report) == 0;
  // fsck.fat answers 1 for lost clusters and a stale free count too.
  const int code = RunShell("fsck.fat -n " + quoted, &report);
  if (code == 0) return true;
  if (code != 1) return false;
  // Each line has to match in full; the empty last alternative admits blank lines. "Reclaimed 3
  // unused clusters (6144 bytes)." passes, while one line of any other kind makes the whole check
  // fail.
  static const std::regex harmless(
      "^(fsck\\.fat .*|Reclaimed [0-9]+ unused clusters? .*|FATs differ but appear to be intact\\.|  Using first "
      "FAT\\.|Free cluster summary wrong .*|  Auto-correcting\\.|Leaving filesystem unchanged\\.|.*: [0-9]+ files, "
      "[0-9]+/[0-9]+ clusters|)$");
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, harmless)) return false;
  }
  return true;
}

namespace {

bool MountOnce(char letter) {
  // Where the build's programs are known, the prefix tool lists the drives
  // in a process of its own; otherwise a child of this process asks.
  if (const char* bin = std::getenv("CALVORIX_BIN_DIR")) {
    std::string out;
    return RunShell("'" + std::string(bin) + "/cvxprefix' drives 2>&1", &out) == 0;
  }
  // Empties the stdio buffers before the fork, so that the child doesn't inherit pending output
  // that could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::u16string root = {static_cast<char16_t>(letter), u':', u'\\'};
    DWORD sectors = 0, bytes = 0, free = 0, total = 0;
    ::_exit(GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &free, &total) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal counts as a failed mount, just like a nonzero exit.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool MountAgain(char letter, const std::filesystem::path& image) {
  // A writer killed inside a flush lives on until the flush returns, and
  // its claims wait for the mount after that: while the record of its
  // claims stays, the mount is tried again.
  const std::filesystem::path record = image.string() + ".claims";
  // Waits at most 40 times 250 ms, about ten seconds plus the mounts. True after the last try
  // means that each mount succeeded, not that the record is gone.
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (!MountOnce(letter)) return false;
    if (!std::filesystem::exists(record)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return true;
}

std::uint64_t LostClusters(const std::filesystem::path& image, bool ntfs, std::string& report) {
  const std::string quoted = "'" + image.string() + "'";
  // The exit code is ignored because fsck.fat answers 1 when it finds lost clusters; the count
  // comes from the text alone. Without the expected message the result is 0, so `report` is needed
  // to tell a tool failure from no losses.
  RunShell(ntfs ? "ntfsresize --info --force --no-progress-bar " + quoted + " 2>&1" : "fsck.fat -n " + quoted + " 2>&1",
           &report);
  static const std::regex ntfsLost("Totally ([0-9]+) cluster accounting mismatches");
  static const std::regex fatLost("Reclaimed ([0-9]+) unused clusters?");
  std::smatch match;
  if (std::regex_search(report, match, ntfs ? ntfsLost : fatLost)) return std::stoull(match[1]);
  return 0;
}

std::vector<std::string> FileHashes(const std::filesystem::path& image, bool ntfs,
                                    const std::vector<std::string>& names) {
  // One shell for every file: each pipeline prints exactly one line, so the
  // lines are the files' hashes in turn.
  std::string script;
  // sha256sum prints a line even for empty input, so an unreadable file keeps its place in the
  // list with the hash of no data.
  for (const std::string& name : names)
    script += (ntfs ? "ntfscat " + Q(image) + " '" + name + "' 2>/dev/null"
                    : "mcopy -n -i " + Q(image) + " '" + name + "' - 2>/dev/null") +
              " | sha256sum\n";
  std::string out;
  RunShell(script, &out);
  std::vector<std::string> hashes;
  std::istringstream lines(out);
  // The size is tested before reading, so no more lines are taken than there are names. The
  // newline removed by getline is put back.
  for (std::string line; hashes.size() < names.size() && std::getline(lines, line);) hashes.push_back(line + "\n");
  // A line missing (the shell failed) is a hash no file has.
  hashes.resize(names.size());
  return hashes;
}

std::string FileHash(const std::filesystem::path& image, bool ntfs, const std::string& name) {
  // front() is valid because FileHashes returns exactly one entry per name, even when the shell
  // fails.
  return FileHashes(image, ntfs, {name}).front();
}

std::vector<NtfsStream> NtfsDataStreams(const std::filesystem::path& image, const std::vector<std::uint32_t>& records) {
  std::vector<NtfsStream> streams;
  for (std::uint32_t record : records)
    for (const auto& attribute : ntfstest::Istat(image, record))
      if (attribute.type == 0x80) streams.push_back({record, attribute.type, attribute.name});
  return streams;
}

std::string NtfsContent(const std::filesystem::path& image, const std::vector<NtfsStream>& streams) {
  std::string script;
  // Lines follow the order of `streams` and start with record and name, as in "64:name". Two
  // results can be compared only if both used the same list in the same order.
  for (const NtfsStream& s : streams)
    script += "echo " + std::to_string(s.record) + ":" + s.name + " $(ntfscat -f -i " + std::to_string(s.record) +
              (s.name.empty() ? "" : " -n '" + s.name + "'") + " " + Q(image) + " 2>/dev/null | sha256sum)\n";
  std::string text;
  RunShell(script, &text);
  return text;
}

bool NtfsCheckersClean(const std::filesystem::path& image, std::string& report) {
  std::string fix, resize;
  // Both tools run even if the first one fails, so the report holds the two outputs.
  const int fixed = RunShell("ntfsfix -n " + Q(image), &fix);
  const int resized = RunShell("ntfsresize --info --no-progress-bar " + Q(image), &resize);
  report = fix + resize;
  return fixed == 0 && resized == 0;
}

const std::vector<ntfstest::IstatAttribute>& CIstatView::Of(std::uint32_t record) {
  auto it = m_records.find(record);
  // The returned reference stays valid as other records are added, since map nodes don't move. An
  // entry is never read again, so a changed image needs a new view.
  if (it == m_records.end()) it = m_records.emplace(record, ntfstest::Istat(m_image, record)).first;
  return it->second;
}

std::vector<std::uint64_t> CIstatView::Clusters(const NtfsStream& stream) {
  std::vector<std::uint64_t> clusters;
  for (const auto& attribute : Of(stream.record))
    if (attribute.type == stream.type && attribute.name == stream.name && !attribute.resident)
      for (std::uint64_t c : attribute.clusters)
        if (c != 0) clusters.push_back(c);
  return clusters;
}

}  // namespace volumetest
