// The duplicate scan engine on real trees of drive C:, its groups checked
// against an independent finder (jdupes) on the same host folder: copies in
// several folders, a hard link, a junction back to the top, files that
// share their first 4 KiB but not their size or their tail, empty files and
// equal times; sizes shared by more files than the scan holds open at once.
// Then the avoid lists, extensions, nested search folders, the
// oldest file kept and a stop.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "common/toolframe/ToolServer.h"
#include "state/base/PathUtilities.h"
#include "state/base/tests/SpaceTestMachine.h"
#include "state/space/DuplicateScanEngine.h"
#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/identity.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

const ToolServerDescription kServer = {
    u"Nq2SpaceUnit", &GUID_NULL, &GUID_NULL, u"Nq2SpaceUnitLib", u"Nq2SpaceUnit", "Nq2State", nullptr, 0,
};

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

void SetWriteTime(const std::u16string& path, ULONGLONG time) {
  win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file);
  FILETIME written{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  ASSERT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &written));
}

std::filesystem::path HostOf(const std::u16string& path) {
  std::filesystem::path host;
  const std::u16string long_form = LongPathIfExists(path);
  EXPECT_EQ(win::fs::HostPathOf(long_form.empty() ? path : long_form, &host), 0u) << win::ToUtf8(path);
  return host;
}

ino_t InodeOf(const std::filesystem::path& host) {
  struct stat st {};
  EXPECT_EQ(::stat(host.c_str(), &st), 0) << host;
  return st.st_ino;
}

using InodeGroups = std::set<std::set<ino_t>>;

InodeGroups EngineGroups(const std::vector<Md5FileDuplicateEntry>& groups) {
  InodeGroups result;
  for (const auto& group : groups) {
    std::set<ino_t> inodes = {InodeOf(HostOf(group.file))};
    for (const auto& path : group.duplicates)
      EXPECT_TRUE(inodes.insert(InodeOf(HostOf(path))).second) << "listed twice";
    result.insert(inodes);
  }
  return result;
}

// jdupes' sets (zero-length files included), by inode: hard links to one
// file count once, and a set left with one file is no set.
InodeGroups IndependentGroups(const std::filesystem::path& folder) {
  InodeGroups result;
  FILE* pipe = ::popen(("jdupes -r -z -q '" + folder.string() + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return result;
  std::set<ino_t> current;
  char line[4096];
  auto close_set = [&] {
    if (current.size() > 1) result.insert(current);
    current.clear();
  };
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) {
      close_set();
      continue;
    }
    current.insert(InodeOf(text));
  }
  close_set();
  ::pclose(pipe);
  return result;
}

bool HaveJdupes() { return std::system("command -v jdupes >/dev/null 2>&1") == 0; }

class CStopAfter : public MD5Notifier {
 public:
  explicit CStopAfter(int polls) : m_polls(polls) {}
  bool IsStopRequested() override { return m_polls-- <= 0; }
  void OnCollectStarted(const std::u16string&) override { ++collects; }
  void OnGroupingStarted(const std::u16string&) override { ++groupings; }
  int collects = 0;
  int groupings = 0;

 private:
  std::atomic<int> m_polls;  // polled by every reading thread
};

std::vector<Md5FileDuplicateEntry> Scan(
    const std::vector<std::u16string>& folders, const std::vector<std::u16string>& extensions,
    const std::vector<std::u16string>& avoid_recursive = {}, const std::vector<std::u16string>& avoid = {},
    CDuplicateScanEngine::ESecondReader second_reader = CDuplicateScanEngine::ESecondReader::kAlways) {
  CDuplicateScanEngine engine(nullptr);
  engine.SetSecondReader(second_reader);
  engine.SetAvoidDirectoriesRecursive(avoid_recursive);
  engine.SetAvoidDirectories(avoid);
  std::vector<Md5FileDuplicateEntry> groups;
  EXPECT_EQ(engine.Run(folders, groups, extensions, 0, 100), 0u);
  return groups;
}

}  // namespace

const ToolServerDescription& ToolServer() { return kServer; }

TEST(DuplicateScanEngineTest, GroupsEqualAnIndependentFindersOnTheSameTree) {
  if (!HaveJdupes()) GTEST_SKIP() << "jdupes is needed (scripts/setup installs it)";
  const std::u16string top = FreshFolder(u"Dups");
  const std::string five_k = RandomBytes(5000, 1);
  for (const char16_t* path : {u"\\a.txt", u"\\sub\\a copy.txt", u"\\Second Folder\\a.dat"})
    MakeFile(top + path, five_k);
  const std::string hundred = RandomBytes(100, 2);
  for (const char16_t* path : {u"\\h1.txt", u"\\sub\\h2.txt", u"\\sub\\deeper\\h3.txt"}) MakeFile(top + path, hundred);
  // A file, a copy, and a hard link to the file in another folder.
  MakeFile(top + u"\\linked.bin", RandomBytes(7000, 3));
  MakeFile(top + u"\\sub\\linked copy.bin", RandomBytes(7000, 3));
  ASSERT_EQ(::link(HostOf(top + u"\\linked.bin").c_str(), (HostOf(top + u"\\sub").string() + "/hardlink.bin").c_str()),
            0);
  // The same first 4 KiB: once with other sizes, once with another tail.
  const std::string head = RandomBytes(4096, 4);
  MakeFile(top + u"\\p1.txt", head + "a");
  MakeFile(top + u"\\p2.txt", head + "bb");
  MakeFile(top + u"\\q1.txt", head + std::string(10, 'a'));
  MakeFile(top + u"\\q2.txt", head + std::string(10, 'b'));
  for (const char16_t* path : {u"\\e1.txt", u"\\sub\\e2.log", u"\\Second Folder\\e3"}) MakeFile(top + path, "");
  for (unsigned i = 0; i < 20; ++i)
    MakeFile(top + u"\\unique" + win::FromUtf8(std::to_string(i)) + u".txt", RandomBytes(300 + i, 100 + i));
  MakeFile(top + u"\\t1.txt", RandomBytes(2000, 5));
  MakeFile(top + u"\\sub\\t2.txt", RandomBytes(2000, 5));
  SetWriteTime(top + u"\\t1.txt", 130000000000000000ull);
  SetWriteTime(top + u"\\sub\\t2.txt", 130000000000000000ull);
  MakeJunction(top + u"\\sub\\loop", top);

  const auto groups = Scan({top}, {u"*.*"});
  const InodeGroups independent = IndependentGroups(HostOf(top));
  EXPECT_EQ(independent.size(), 5u);
  EXPECT_EQ(EngineGroups(groups), independent);
  for (const auto& group : groups) {
    EXPECT_EQ(group.duplicates.size(), group.duplicateTimes.size());
    for (ULONGLONG time : group.duplicateTimes) EXPECT_LE(group.time, time);
  }
  // Equal times keep the file found first.
  const auto tied = std::find_if(groups.begin(), groups.end(), [](const auto& g) { return g.size == 2000; });
  ASSERT_NE(tied, groups.end());
  EXPECT_EQ(LongPathIfExists(tied->file), top + u"\\t1.txt");
  // One reading thread finds the same groups, in the same order.
  const auto alone = Scan({top}, {u"*.*"}, {}, {}, CDuplicateScanEngine::ESecondReader::kNever);
  ASSERT_EQ(alone.size(), groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(alone[i].file, groups[i].file);
    EXPECT_EQ(alone[i].duplicates, groups[i].duplicates);
  }
}

TEST(DuplicateScanEngineTest, SizesSharedByManyFilesWithOneFirstBlock) {
  if (!HaveJdupes()) GTEST_SKIP() << "jdupes is needed (scripts/setup installs it)";
  // Eighty files of one size with one first block, copies among them only
  // by their tails; eighty small files of another size, two of them equal.
  const std::u16string top = FreshFolder(u"Crowd");
  const std::string head = RandomBytes(4096, 9);
  for (unsigned i = 0; i < 80; ++i) {
    const unsigned tail = i < 3 ? 1000 : i < 5 ? 1001 : 2000 + i;
    MakeFile(top + u"\\big\\b" + win::FromUtf8(std::to_string(i)) + u".bin", head + RandomBytes(1904, tail));
    MakeFile(top + u"\\small\\s" + win::FromUtf8(std::to_string(i)) + u".bin",
             RandomBytes(300, i < 2 ? 3000 : 3000 + i));
  }

  const auto groups = Scan({top}, {u"*.*"});
  const InodeGroups independent = IndependentGroups(HostOf(top));
  EXPECT_EQ(independent.size(), 3u);
  EXPECT_EQ(EngineGroups(groups), independent);
}

// The files read on the engine's other threads are reached with the
// rights of the thread that runs the scan, never more.
TEST(DuplicateScanEngineTest, EveryThreadActsWithTheRightsOfTheScanningThread) {
  const std::optional<OtherAccount> nobody = UnprivilegedAccount();
  if (!nobody) GTEST_SKIP() << "needs root and an account \"nobody\" to act as";
  ::chmod(SpaceTestPrefix().path().c_str(), 0755);  // the way in, open to every account
  const std::u16string top = FreshFolder(u"Rights");
  const std::string open_copy = RandomBytes(700, 20), closed_copy = RandomBytes(800, 21), hidden = RandomBytes(900, 22);
  for (int i = 0; i < 2; ++i) {
    const std::u16string n = win::FromUtf8(std::to_string(i));
    MakeFile(top + u"\\shared\\open" + n + u".bin", open_copy);
    MakeFile(top + u"\\shared\\closed" + n + u".bin", closed_copy);
    MakeFile(top + u"\\shared\\private\\hidden" + n + u".bin", hidden);
    ASSERT_EQ(::chmod(HostOf(top + u"\\shared\\closed" + n + u".bin").c_str(), 0600), 0);
  }
  ASSERT_EQ(::chmod(HostOf(top + u"\\shared\\private").c_str(), 0700), 0);

  EXPECT_EQ(Scan({top}, {u"*.*"}).size(), 3u);  // the owner sees every copy
  std::vector<Md5FileDuplicateEntry> groups;
  std::thread scanning([&] {
    win::CFileSystemIdentity acting(nobody->uid);
    ASSERT_TRUE(acting.Active());
    groups = Scan({top}, {u"*.*"});
  });
  scanning.join();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_NE(groups[0].file.find(u"\\open"), std::u16string::npos) << win::ToUtf8(groups[0].file);
}

TEST(DuplicateScanEngineTest, FilesBehindALinkBackAreFoundByTheirRealPaths) {
  if (!HaveJdupes()) GTEST_SKIP() << "jdupes is needed (scripts/setup installs it)";
  // The link sorts before the folder holding the copies, so a walk that
  // followed it would meet them first through it.
  const std::u16string top = FreshFolder(u"Cycle");
  const std::string contents = RandomBytes(3000, 7);
  for (const char16_t* path : {u"\\a.txt", u"\\inner\\zz\\b.txt", u"\\inner\\zz\\c.txt"})
    MakeFile(top + path, contents);
  MakeJunction(top + u"\\inner\\back", top);

  const auto groups = Scan({top}, {u".txt"});
  EXPECT_EQ(EngineGroups(groups), IndependentGroups(HostOf(top)));
  ASSERT_EQ(groups.size(), 1u);
  std::list<std::u16string> paths = groups.front().duplicates;
  paths.push_back(groups.front().file);
  for (const std::u16string& path : paths) {
    const std::u16string shown = LongPathIfExists(path);
    EXPECT_EQ(shown.find(u"\\back\\"), std::u16string::npos) << win::ToUtf8(shown);
  }
}

// A folder reached only through a junction cannot be opened from the
// drive's root without following a link: its files are read by their paths.
TEST(DuplicateScanEngineTest, CopiesReachedOnlyThroughAJunctionAreRead) {
  const std::u16string top = FreshFolder(u"Through");
  const std::u16string outside = FreshFolder(u"Outside");
  const std::string contents = RandomBytes(2500, 8);
  for (const char16_t* name : {u"\\one.bin", u"\\two.bin"}) MakeFile(outside + name, contents);
  MakeFile(outside + u"\\other.bin", RandomBytes(2500, 9));
  MakeJunction(top + u"\\joined", outside);

  const auto groups = Scan({top}, {u"*.*"});
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].duplicates.size(), 1u);
  for (const std::u16string& path : {groups[0].file, groups[0].duplicates.front()})
    EXPECT_NE(LongPathIfExists(path).find(u"\\joined\\"), std::u16string::npos) << win::ToUtf8(path);
}

TEST(DuplicateScanEngineTest, ScopeExtensionsAndTheKeptFile) {
  const std::u16string top = FreshFolder(u"Scope");
  const std::string text = RandomBytes(1500, 7);
  for (const char16_t* path : {u"\\Temp\\x.txt", u"\\Temporary\\x.txt", u"\\Data\\x.txt", u"\\Data\\Sub\\x.txt",
                               u"\\keep\\x.txt", u"\\keep\\x.dat"})
    MakeFile(top + path, text);
  SetWriteTime(top + u"\\keep\\x.txt", 120000000000000000ull);  // the oldest
  auto paths_of = [](const std::vector<Md5FileDuplicateEntry>& groups) {
    std::set<std::u16string> paths;
    for (const auto& group : groups) {
      paths.insert(LongPathIfExists(group.file));
      for (const auto& path : group.duplicates) paths.insert(LongPathIfExists(path));
    }
    return paths;
  };

  auto groups = Scan({top}, {u".TXT"}, {top + u"\\Temp"}, {top + u"\\Data\\"});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(LongPathIfExists(groups[0].file), top + u"\\keep\\x.txt");
  EXPECT_EQ(paths_of(groups), (std::set<std::u16string>{top + u"\\Temporary\\x.txt", top + u"\\Data\\Sub\\x.txt",
                                                        top + u"\\keep\\x.txt"}));
  // Every file, and a search folder nested in another is searched once.
  groups = Scan({top, top + u"\\keep"}, {u"*.*"});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].duplicates.size(), 5u);
  // A second listed extension finds its groups again.
  EXPECT_EQ(Scan({top}, {u".txt", u".txt"}).size(), 2u);
  EXPECT_TRUE(Scan({top}, {u".doc"}).empty());

  CStopAfter idle(1000);
  std::vector<Md5FileDuplicateEntry> none;
  CDuplicateScanEngine quiet(&idle);
  EXPECT_EQ(quiet.Run({top}, none, {}, 0, 100), 0u);
  EXPECT_EQ(quiet.Run({}, none, {u".txt"}, 0, 100), 0u);
  EXPECT_EQ(idle.collects, 0);
  EXPECT_EQ(idle.groupings, 0);

  for (int polls : {0, 3, 8}) {
    CStopAfter stopping(polls);
    CDuplicateScanEngine engine(&stopping);
    std::vector<Md5FileDuplicateEntry> partial;
    EXPECT_EQ(engine.Run({top}, partial, {u".txt"}, 0, 100), static_cast<DWORD>(E_FAIL)) << polls;
  }
}

namespace {

// Records what the engine skipped.
class CSkipRecorder : public MD5Notifier {
 public:
  void OnSkippedFile(const std::u16string& path) override { skipped.insert(path); }
  std::set<std::u16string> skipped;
};

// A UNIX socket bound at `host` while it lives.
class CBoundSocket {
 public:
  explicit CBoundSocket(const std::filesystem::path& host) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(host.native().size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, host.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << host;
  }
  ~CBoundSocket() { ::close(m_fd); }

 private:
  int m_fd;
};

std::set<std::set<std::u16string>> GroupPaths(const std::vector<Md5FileDuplicateEntry>& groups) {
  std::set<std::set<std::u16string>> result;
  for (const auto& group : groups) {
    std::set<std::u16string> paths = {LongPathIfExists(group.file)};
    for (const auto& path : group.duplicates) paths.insert(LongPathIfExists(path));
    result.insert(paths);
  }
  return result;
}

bool IsFifo(const std::filesystem::path& host) {
  struct stat st {};
  return ::lstat(host.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

// Another account puts FIFOs and a socket among the files, beside an empty
// file they share their size with: in a folder the scan holds open and in
// one reached through a junction, whose files are opened by their paths.
// None is waited on: each is left out and named to the notifier, and the
// groups are those of the plain files.
TEST(DuplicateScanEngineTest, FifosAndSocketsAmongTheFilesAreSkippedWithoutWaiting) {
  const std::u16string top = FreshFolder(u"Pipes");
  const std::u16string outside = FreshFolder(u"PipesOutside");
  const std::string contents = RandomBytes(2500, 11);
  for (const char16_t* name : {u"\\one.bin", u"\\two.bin"}) MakeFile(outside + name, contents);
  MakeFile(outside + u"\\empty.bin", "");
  MakeFile(top + u"\\empty.txt", "");
  MakeJunction(top + u"\\joined", outside);
  const std::vector<std::filesystem::path> fifos = {HostOf(outside) / "pipe.bin", HostOf(top) / "held.fifo"};
  for (const auto& fifo : fifos) ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0) << fifo;
  CBoundSocket socket(HostOf(outside) / "sock.bin");

  CSkipRecorder recorder;
  CDuplicateScanEngine engine(&recorder);
  engine.SetSecondReader(CDuplicateScanEngine::ESecondReader::kAlways);
  std::vector<Md5FileDuplicateEntry> groups;
  CFifoRescue rescue(fifos);
  EXPECT_EQ(engine.Run({top}, groups, {u"*.*"}, 0, 100), 0u);
  EXPECT_TRUE(rescue.Finish()) << "the scan waited on a FIFO";

  const std::u16string joined = top + u"\\joined";
  EXPECT_EQ(GroupPaths(groups), (std::set<std::set<std::u16string>>{{joined + u"\\one.bin", joined + u"\\two.bin"},
                                                                    {joined + u"\\empty.bin", top + u"\\empty.txt"}}));
  EXPECT_EQ(recorder.skipped,
            (std::set<std::u16string>{top + u"\\held.fifo", joined + u"\\pipe.bin", joined + u"\\sock.bin"}));
  for (const auto& fifo : fifos) EXPECT_TRUE(IsFifo(fifo)) << fifo;
}
