// What many test programs need alike: a fresh machine prefix of their own
// (a new temporary folder "cvx-<label>-XXXXXX" that CALVORIX_PREFIX names,
// removed again when the TestPrefix goes), and starting a helper program
// that is built beside the test program and waiting for it to end; playing
// another, unprivileged account of the machine.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TestPrefix {
 public:
  // Makes the folder and sets CALVORIX_PREFIX to it; throws when the folder
  // cannot be made, which fails the test that asked for it. With
  // `prefix_folder` the prefix is that folder below the temporary one, and
  // the temporary folder (root()) holds the test's other files beside it.
  explicit TestPrefix(const std::string& label, const std::string& prefix_folder = "");
  ~TestPrefix();
  TestPrefix(const TestPrefix&) = delete;
  TestPrefix& operator=(const TestPrefix&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  const std::filesystem::path& root() const { return m_root; }
  // Drive C: as a plain folder (drive_c, linked from dosdevices), without
  // the default folder tree that win::fs::InitializeDrives makes.
  void MapDriveC() const;

 private:
  std::filesystem::path m_root;
  std::filesystem::path m_path;
};

// Starts `program_beside_this_test` (a file name in this test program's own
// folder) with `args`, in this process's environment; returns its pid, or -1
// when it could not be started.
pid_t SpawnHelper(const std::string& program_beside_this_test, const std::vector<std::string>& args);
// Waits for a helper to end and returns its exit status, -1 when it was
// killed, or -2 when it could not be waited for.
int WaitHelper(pid_t pid);

// Runs the program at `path` with `args` in this process's environment and
// waits for it: its exit status as WaitHelper gives it, -1 when it could not
// be started.
int RunProgram(const std::string& path, const std::vector<std::string>& args);
// Runs the prefix tool (named by the environment's CVXPREFIX) with
// `arguments`; what it printed, errors included.
std::string PrefixTool(const std::string& arguments);

// An ordinary account to play another user of the machine: "nobody", when
// it exists and this process may become it (it runs as root). Tests of
// what another account can do skip, saying so, when there is none.
struct OtherAccount {
  uid_t uid;
  gid_t gid;
};
std::optional<OtherAccount> UnprivilegedAccount();
// A host account of its own for a test that plays a person at a machine
// (its console's administrator, an ordinary user beside it): `name`, made
// with useradd when the host has none of that name (as root only; no home
// folder, no login shell). Tests skip, saying so, when there is none.
std::optional<OtherAccount> HostAccount(const std::string& name);

// A loopback TCP port for a server under test that is told its port:
// free now, and below the range the system hands out to sockets that
// bind or connect without a port, so that no other process of a loaded
// machine is given it between this choice and the server's bind (a port
// the system picked and let go may be handed out again at once). Drawn at
// random and held for this process (HoldTestServerPort), so that neither
// it nor another test program running beside it is given the port again
// while it lives; 0 when none was found.
unsigned short TestServerPort();
// Takes `port` for this process until it ends, however it ends: false when
// another process (or an earlier call) holds it already. The hold is only
// among the test programs; it does not bind the TCP port itself.
bool HoldTestServerPort(unsigned short port);

// Whether a TCP connection of this machine whose local end is `port`
// lingers in TIME_WAIT (the kernel's tables, IPv4 and IPv6).
bool TcpTimeWaitOnLocalPort(unsigned short port);

// The switch "--as-nobody" that the client programs of the tests take as
// their first argument: when argv[1] is it, this process becomes the
// ordinary account for good (groups, group and user) before it does
// anything else. Returns the index of the first argument after the switch,
// or -1 when the account could not be taken; `as_nobody`, when given, says
// whether the switch was there.
int TakeAsNobodySwitch(int argc, char** argv, bool* as_nobody = nullptr);

// Runs `body` in a child process that has become `account` (groups, group
// and user dropped for good) and returns the child's exit status, or -1
// when it did not end normally. The child is a fork of this threaded
// process: `body` should make plain system calls only.
int RunAs(const OtherAccount& account, const std::function<int()>& body);

// Every file below `folder` that this process can open, whole (links not
// followed). Run as another account, it is what that account could read.
std::vector<std::string> ReadableContents(const std::string& folder);
// The bytes of a text as the registry and most stores keep it (UTF-16LE).
std::string Utf16Bytes(std::u16string_view text);

// A program of the build (a relative path is taken beside this test),
// copied with the shared libraries of the build it loads into a fresh
// folder that every account can enter, so that another account can run it
// wherever the project was cloned (a build tree under a private folder is
// closed to it).
class StagedProgram {
 public:
  explicit StagedProgram(const std::filesystem::path& program);
  ~StagedProgram();
  StagedProgram(const StagedProgram&) = delete;
  StagedProgram& operator=(const StagedProgram&) = delete;

  const std::filesystem::path& path() const { return m_program; }
  // Environment entries to run it with (its libraries first), ready for
  // execve in a child.
  std::vector<std::string> Environment() const;

 private:
  std::filesystem::path m_folder;
  std::filesystem::path m_program;
};

// Lets go of a reader stalled on one of the FIFOs (opens each for writing
// and closes it) should the work not be over after a generous wait, so that
// a test of work that must never wait on a FIFO ends, and says it waited.
class CFifoRescue {
 public:
  explicit CFifoRescue(std::vector<std::filesystem::path> fifos);
  ~CFifoRescue();
  CFifoRescue(const CFifoRescue&) = delete;
  CFifoRescue& operator=(const CFifoRescue&) = delete;
  // The work is over: true when nothing had to be let go.
  bool Finish();

 private:
  void Watch();

  std::vector<std::filesystem::path> m_fifos;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_done = false, m_rescued = false;
  std::thread m_thread;
};

// Runs a staged program as `account` with `args` and waits for it: what it
// printed on its standard output, without trailing line feeds.
std::string StagedOutputAs(const OtherAccount& account, const StagedProgram& program,
                           const std::vector<std::string>& args);
