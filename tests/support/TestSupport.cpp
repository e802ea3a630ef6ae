// The fresh test prefix and the helper processes (see TestSupport.h).
#include "tests/support/include/TestSupport.h"

#include "tests/support/include/BuildTree.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

// TestPrefix changes CALVORIX_PREFIX while other threads may read the
// environment with getenv (Qt Test's watchdog, the platform's own threads).
// glibc's setenv reallocates the whole variable array when it adds a name,
// freeing the array such a reader walks, but swaps one pointer when the
// name is there already and never frees the old text. So the name is there
// before main, before any thread: empty, which the platform takes as
// unset, unless the caller's environment gave it a value.
[[maybe_unused]] const bool kPrefixVariableHeld = ::setenv("CALVORIX_PREFIX", "", 0) == 0;

}  // namespace

// The label only makes the folder's name recognisable. With a prefix_folder the machine lies one
// level down, in m_path, while m_root is what the destructor removes; without one both are the
// same folder.
TestPrefix::TestPrefix(const std::string& label, const std::string& prefix_folder) {
  // mkdtemp replaces the six X's in place, so it needs a writable string, which then holds the
  // real name.
  std::string pattern = (std::filesystem::temp_directory_path() / ("cvx-" + label + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  m_root = pattern;
  m_path = prefix_folder.empty() ? m_root : m_root / prefix_folder;
  std::filesystem::create_directories(m_path);
  // Only a new value for the name held since start-up (kPrefixVariableHeld).
  ::setenv("CALVORIX_PREFIX", m_path.c_str(), 1);
}

namespace {

// Other processes whose environment names `prefix` as their machine: the
// servers a test's activations started, which may still be writing to it.
bool PrefixStillInUse(const std::filesystem::path& prefix) {
  // Compared with a whole variable, so a prefix /tmp/a does not match a process that uses /tmp/ab.
  const std::string wanted = "CALVORIX_PREFIX=" + prefix.string();
  const std::string self = std::to_string(::getpid());
  std::error_code error;
  // With the error code, a /proc that cannot be opened gives an empty loop, and so the answer
  // false.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only folders named by digits alone are processes. This process is left out, or the
    // destructor could wait for itself until its deadline.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name == self) continue;
    // A process that has ended, or whose environment this account may not read, gives a stream
    // without variables and counts as not using the prefix.
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(in, variable, '\0'))
      if (variable == wanted) return true;
  }
  return false;
}

}  // namespace

TestPrefix::~TestPrefix() {
  // A server ends some seconds after its last client; removed before then,
  // the folder would be made again by its last writes and left behind.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Looks again every 50 ms. At the deadline the folder is removed even if a server still uses it,
  // so a stuck one cannot hang the test program.
  while (PrefixStillInUse(m_path) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::error_code ignored;
  // Takes the error code overload because a destructor must not throw; what cannot be removed is
  // left.
  std::filesystem::remove_all(m_root, ignored);
}

// Call it once for a prefix: making the link throws when "c:" is already there.
void TestPrefix::MapDriveC() const {
  std::filesystem::create_directories(m_path / "dosdevices");
  std::filesystem::create_directories(m_path / "drive_c");
  std::filesystem::create_directory_symlink(m_path / "drive_c", m_path / "dosdevices" / "c:");
}

// A non-empty CALVORIX_BIN_DIR wins. Otherwise the folder is found from the running program: for
// /b/tests/unit the two parent steps give /b, and the result is /b/bin.
std::string BuildProgramsDir() {
  if (const char* named = std::getenv("CALVORIX_BIN_DIR"); named != nullptr && *named != 0) return named;
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin").string();
}

std::string BuildProgram(const std::string& file_name) { return BuildProgramsDir() + "/" + file_name; }

std::string SourceFile(const std::string& relative_path) {
  if (const char* root = std::getenv("CALVORIX_SOURCE_DIR"); root != nullptr && *root != 0)
    return std::string(root) + "/" + relative_path;
  // Run by hand (a benchmark): the source tree the build folder was made from.
  const std::filesystem::path cache =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "CMakeCache.txt";
  std::ifstream in(cache);
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  // rfind with position 0 matches only at the start of the line. A line
  // "CMAKE_HOME_DIRECTORY:INTERNAL=/src" turns the relative path a/b.txt into /src/a/b.txt.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size()) + "/" + relative_path;
  throw std::runtime_error("CALVORIX_SOURCE_DIR is not set and no CMakeCache.txt beside the program's folder");
}

// Waits for the program and returns its exit code; -1 means it could not be started or did not
// exit by itself, -2 that the wait failed. The path is used as given, without a search of PATH.
int RunProgram(const std::string& path, const std::vector<std::string>& args) {
  // posix_spawn wants pointers to non-const char but does not change the texts, which stay owned
  // by `path` and `args`.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return WaitHelper(pid);
}

// The arguments go through the shell as one text, so the caller does any quoting. Errors are mixed
// into the returned output, and the tool's exit code is not reported.
std::string PrefixTool(const std::string& arguments) {
  const char* tool = std::getenv("CVXPREFIX");
  if (!tool) return "<no prefix tool>";
  std::string output;
  if (FILE* pipe = ::popen((std::string(tool) + " " + arguments + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  return output;
}

// Returns while the helper still runs. The caller owes it one WaitHelper, which also reaps it, and
// must check for -1 first: waitpid takes -1 as any child.
pid_t SpawnHelper(const std::string& program_beside_this_test, const std::vector<std::string>& args) {
  const std::string program =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / program_beside_this_test).string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& argument : args) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Gives the exit code, -1 when a signal ended the process, and -2 when waitpid failed, for
// instance because the child was already reaped.
int WaitHelper(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only root can change to another account, so for others there is none to offer. An entry with
// user id 0 is refused too, as it would keep root's rights.
std::optional<OtherAccount> UnprivilegedAccount() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr || entry->pw_uid == 0) return std::nullopt;
  return OtherAccount{entry->pw_uid, entry->pw_gid};
}

// Makes the account when it is missing and leaves it on the host afterwards. Empty when not root,
// when useradd did not produce it, or when the name belongs to user id 0.
std::optional<OtherAccount> HostAccount(const std::string& name) {
  if (::geteuid() != 0) return std::nullopt;
  auto find = [&]() -> std::optional<OtherAccount> {
    const passwd* entry = ::getpwnam(name.c_str());
    if (entry == nullptr || entry->pw_uid == 0) return std::nullopt;
    return OtherAccount{entry->pw_uid, entry->pw_gid};
  };
  if (auto account = find()) return account;
  // Another test may make the same account at the same moment: whichever
  // useradd wins, the account is there afterwards.
  RunProgram("/usr/sbin/useradd", {"--no-create-home", "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin",
                                   "--comment", "Calvorix test account", name});
  return find();
}

// The lock is the name, not the TCP port itself: bind fails while any process in the same network
// namespace, this one included, holds the same name.
bool HoldTestServerPort(unsigned short port) {
  // An abstract socket's name is free again the moment its holder ends,
  // however it ends; no file is left behind. Held for the rest of this
  // process, closed in the programs it starts.
  const int holder = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (holder < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "calvorix-test-port-" + std::to_string(port);
  // sun_path[0] stays zero, which is what puts the name in Linux's abstract namespace.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // In an abstract name every byte within the length counts, so the length must stop at the last
  // digit. For port 8080 the name has 23 characters: 2 bytes of family, 1 zero and 23 make 26.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(holder, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(holder);
    return false;
  }
  // The descriptor is deliberately not closed or stored: closing it would free the name.
  return true;
}

// Looks only at the local side of each connection, over IPv4 and IPv6. A table that cannot be
// opened simply adds no lines.
bool TcpTimeWaitOnLocalPort(unsigned short port) {
  constexpr int kTimeWait = 6;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      // "sl: local_address rem_address st ...", the addresses as hex:port.
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (!(fields >> slot >> local >> remote >> state)) continue;
      const std::size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      // Both fields are hexadecimal: "0100007F:1F90" is port 8080, and state "06" is the one
      // looked for. Splitting at the last colon leaves only the port.
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port && std::stoi(state, nullptr, 16) == kTimeWait)
        return true;
    }
  }
  return false;
}

// Picks at random among ports the system does not hand out by itself, and returns 0 when none can
// be had. The number stays reserved among programs that use HoldTestServerPort, but the TCP port
// is unbound again, ready for the server under test.
unsigned short TestServerPort() {
  // The system's own range, "low high"; ports below it are given out only
  // to those who ask for them by number.
  unsigned low = 32768, high = 60999;
  if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%u %u", &low, &high) != 2) low = 32768, high = 60999;
    std::fclose(range);
  }
  unsigned first = 1024, last = low - 1;
  // With the usual low of 32768 the choice is 1024 to 32767. When low is 2048 or less, too little
  // is left below, so the ports above the range are taken; if high is 65535 there are none, first
  // becomes 65536 and the answer is 0.
  if (low <= first + 1024) first = high + 1, last = 65535;
  if (first > last) return 0;
  static std::mutex lock;
  // The process id is mixed in, so that programs started together draw different numbers even if
  // random_device gave them the same seed.
  static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  // The generator is shared by all threads and not safe to use from two at once.
  const std::lock_guard<std::mutex> hold(lock);
  std::uniform_int_distribution<unsigned> pick(first, last);
  for (int tries = 0; tries < 1000; ++tries) {
    const auto port = static_cast<unsigned short>(pick(random));
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Without SO_REUSEADDR the bind also fails for a port that still has connections in TIME_WAIT,
    // so such a port is passed over.
    const bool free = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    // Free of any listener now, and held, so that no test program that
    // chooses at the same moment is given it too.
    if (free && HoldTestServerPort(port)) return port;
  }
  return 0;
}

namespace {

// The order matters: changing groups needs root's rights, which setuid gives up. Called as root,
// setuid sets the real, effective and saved ids, so there is no way back.
bool BecomeForGood(const OtherAccount& account) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(account.gid) == 0 && ::setuid(account.uid) == 0;
}

}  // namespace

// Returns the index of the first argument left to read: 1 without the switch, 2 after it, -1 when
// the account could not be changed. `*as_nobody` tells only that the switch was given, even if the
// change failed.
int TakeAsNobodySwitch(int argc, char** argv, bool* as_nobody) {
  const bool given = argc > 1 && std::strcmp(argv[1], "--as-nobody") == 0;
  if (as_nobody != nullptr) *as_nobody = given;
  if (!given) return 1;
  const std::optional<OtherAccount> account = UnprivilegedAccount();
  return account && BecomeForGood(*account) ? 2 : -1;
}

// The change of account cannot be undone, so it happens in a forked child. The child leaves by
// _exit, so it neither runs the parent's exit handlers nor writes out its buffered output a second
// time. Only the low 8 bits of the body's result arrive, so 256 reads as 0; 125 means the account
// could not be taken.
int RunAs(const OtherAccount& account, const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!BecomeForGood(account)) ::_exit(125);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Walks the tree with a list of pending folders instead of recursion and skips whatever this
// account may not open. The texts come without their paths, in no fixed order; an empty file adds
// an empty string.
std::vector<std::string> ReadableContents(const std::string& folder) {
  std::vector<std::string> out;
  std::vector<std::string> pending = {folder};
  while (!pending.empty()) {
    const std::string at = pending.back();
    pending.pop_back();
    DIR* dir = ::opendir(at.c_str());
    if (!dir) continue;
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = at + "/" + name;
      struct stat st {};
      // lstat does not follow links, so a link to a parent folder cannot make the walk endless.
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(path);
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      // The entry may change after lstat: O_NOFOLLOW refuses a link put in its place, and
      // O_NONBLOCK keeps a FIFO from blocking the open.
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0) continue;
      std::string content;
      char buffer[65536];
      ssize_t got;
      while ((got = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(got));
      ::close(fd);
      out.push_back(std::move(content));
    }
    ::closedir(dir);
  }
  return out;
}

// Low byte first, without a byte order mark or terminator: U+20AC becomes AC 20.
std::string Utf16Bytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

namespace {
// The shared libraries a program loads, as the dynamic loader finds them.
std::vector<std::filesystem::path> LibrariesOf(const std::filesystem::path& program) {
  std::vector<std::filesystem::path> libraries;
  std::string command = "ldd '" + program.string() + "' 2>/dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return libraries;
  char line[4096];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::string text(line);
    // A line reads "libx.so => /b/lib/libx.so (0x...)". Three characters past the arrow's start is
    // the slash, and " (" ends the path. Lines without a path after the arrow, such as "not
    // found", are skipped.
    auto arrow = text.find("=> /");
    if (arrow == std::string::npos) continue;
    auto start = arrow + 3;
    auto end = text.find(" (", start);
    libraries.emplace_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
  }
  ::pclose(out);
  return libraries;
}

bool SystemLibrary(const std::filesystem::path& library) {
  const std::string text = library.string();
  for (const char* system : {"/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/", "/usr/local/lib/"})
    if (text.rfind(system, 0) == 0) return true;
  return false;
}
}  // namespace

// Copies the program and its non-system libraries into one folder that any account may enter,
// since the build folder may be closed to them. A relative name is taken from beside the running
// test.
StagedProgram::StagedProgram(const std::filesystem::path& program) {
  const std::filesystem::path source =
      program.is_absolute() ? program : std::filesystem::read_symlink("/proc/self/exe").parent_path() / program;
  std::string pattern = "/tmp/cvx-staged-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  m_folder = pattern;
  ::chmod(m_folder.c_str(), 0755);
  m_program = m_folder / source.filename();
  const auto options = std::filesystem::copy_options::overwrite_existing;
  std::filesystem::copy_file(source, m_program, options);
  for (const auto& library : LibrariesOf(source))
    if (!SystemLibrary(library)) std::filesystem::copy_file(library, m_folder / library.filename(), options);
  // copy_file carries over the source's permissions, which may shut other accounts out.
  for (const auto& entry : std::filesystem::directory_iterator(m_folder)) ::chmod(entry.path().c_str(), 0755);
}

StagedProgram::~StagedProgram() {
  std::error_code ignored;
  std::filesystem::remove_all(m_folder, ignored);
}

// The inherited LD_LIBRARY_PATH is dropped rather than joined by a second entry, so the loader
// sees just the staged folder.
std::vector<std::string> StagedProgram::Environment() const {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::string(*entry).rfind("LD_LIBRARY_PATH=", 0) != 0) environment.emplace_back(*entry);
  environment.push_back("LD_LIBRARY_PATH=" + m_folder.string());
  return environment;
}

// Returns what the program wrote to standard output, without trailing newlines. Its exit code is
// not passed on, so a failed start shows only as an empty text.
std::string StagedOutputAs(const OtherAccount& account, const StagedProgram& staged,
                           const std::vector<std::string>& args) {
  std::vector<std::string> environment = staged.Environment();
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string program = staged.path().string();
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_text, which must neither grow nor go away before the exec; the
  // same holds for `environment` above.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return "";
  std::string output;
  // RunAs returns only after the child has ended, so the pipe is emptied meanwhile: a child with
  // more output than the pipe holds would block, and both would wait forever.
  std::thread reader([&] {
    char buffer[256];
    ssize_t got;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
  });
  RunAs(account, [&] {
    ::dup2(fds[1], 1);
    ::execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails, as a successful one does not return.
    return 101;
  });
  ::close(fds[1]);
  // The reader ends at end of file, which comes only when every write end is closed, so this
  // process closes its own before the join.
  reader.join();
  ::close(fds[0]);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

CFifoRescue::CFifoRescue(std::vector<std::filesystem::path> fifos)
    : m_fifos(std::move(fifos)), m_thread([this] { Watch(); }) {}

CFifoRescue::~CFifoRescue() { Finish(); }

// True when the watch never had to step in. It may be called again, as the destructor does:
// joinable() skips a second join, and after the first the thread no longer changes m_rescued.
bool CFifoRescue::Finish() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_done = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  return !m_rescued;
}

void CFifoRescue::Watch() {
  std::unique_lock<std::mutex> guard(m_lock);
  // wait_for returns false only on a timeout with m_done still unset. The first timeout comes
  // after 120 seconds; from then on the FIFOs are tried every second, in case a reader opens one
  // later.
  while (!m_wake.wait_for(guard, std::chrono::seconds(m_rescued ? 1 : 120), [this] { return m_done; })) {
    m_rescued = true;
    for (const std::filesystem::path& fifo : m_fifos) {
      // Opening the write end releases a reader blocked in its own open, and closing it gives that
      // reader end of file. Without a reader O_NONBLOCK makes the open fail at once, so this
      // thread cannot hang while it holds the lock.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
}
