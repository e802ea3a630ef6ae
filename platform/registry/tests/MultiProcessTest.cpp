// Several processes writing one prefix's registry at once lose nothing.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/registry/tests/RegistryFixture.h"
#include "win/text.h"

// Puts several writers on one registry at once, child processes or threads, and then checks that
// the final key holds the values they wrote. A child is started with its standard input tied to a
// pipe, is sent one byte through it, and is reaped for its exit code. Starting and releasing are
// separate steps, so both writers exist before either gets its byte. The import test keeps looking
// at the key while the child runs, whereas the other two count only after the writers have ended.
extern char** environ;

namespace {

// Resolves the running test binary through /proc, so the writer is found beside it whatever the
// working directory is.
std::filesystem::path WriterProgram() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "platform_registry_writer";
}

// Has no destructor: whoever calls Spawn must close start_fd and reap pid.
struct CWriter {
  pid_t pid = -1;
  int start_fd = -1;
};

CWriter Spawn(const std::string& key, const std::string& tag, const std::string& count) {
  int fds[2];
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // Without this the child would hold a write end of its own input and could never see end of file
  // there.
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::string program = WriterProgram().string();
  std::string count_text = count;
  char* argv[] = {program.data(), const_cast<char*>(key.c_str()), const_cast<char*>(tag.c_str()), count_text.data(),
                  nullptr};
  CWriter writer;
  EXPECT_EQ(posix_spawn(&writer.pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  writer.start_fd = fds[1];
  return writer;
}

// Waits for the process to end within a bounded time; its exit code, or -1.
int Join(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // With WNOHANG the result is 0 while the child still runs, and its pid once it has been
    // reaped.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The blocking wait after the kill leaves no zombie behind; a timeout and a death by signal both
  // give -1.
  return -1;
}

}  // namespace

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kCount = 300;
  const std::string key = "SOFTWARE\\Ostrel\\Race";
  // The tags keep the value names apart, so no writer overwrites another's value and a short count
  // means a lost write.
  std::vector<CWriter> writers = {Spawn(key, "first", std::to_string(kCount)),
                                  Spawn(key, "second", std::to_string(kCount))};
  // Both start together, and this process writes the same key meanwhile.
  for (auto& w : writers) {
    ASSERT_EQ(::write(w.start_fd, "x", 1), 1);
    ::close(w.start_fd);
  }
  for (int i = 0; i < kCount / 3; ++i)
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, win::FromUtf8(key),
                                      u"third-" + win::FromUtf8(std::to_string(i)), static_cast<DWORD>(i)),
              ERROR_SUCCESS);
  // Both writers must have ended before the key is opened below, or the counts would not be final.
  for (auto& w : writers) EXPECT_EQ(Join(w.pid, std::chrono::seconds(120)), 0);

  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::FromUtf8(key).c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD values = 0, sub_keys = 0;
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // 2 * 300 + 100 = 700 values; the subkeys come to 2 * 30 = 60.
  EXPECT_EQ(values, 2u * kCount + kCount / 3);
  EXPECT_EQ(sub_keys, 2u * (kCount / 10));
  for (const char* tag : {"first", "second"}) {
    for (int i = 0; i < kCount; ++i) {
      std::u16string name = win::FromUtf8(std::string(tag) + "-" + std::to_string(i));
      // The start value matches no i, so a query that left it untouched would fail the comparison.
      DWORD value = 0xFFFFFFFF, size = sizeof value, type = 0;
      ASSERT_EQ(RegQueryValueExW(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
                ERROR_SUCCESS)
          << tag << i;
      EXPECT_EQ(type, REG_DWORD);
      EXPECT_EQ(value, static_cast<DWORD>(i));
    }
  }
  RegCloseKey(k);
}

TEST_F(RegistryTest, ImportIsNeverSeenHalfDone) {
  // The other process replaces a key with fifty values, over and over; this
  // one only ever sees the key absent or complete.
  constexpr int kValues = 50;
  // The deletion and the new key stand in one file, so a reader could catch the gap between them
  // if the import were not applied as one step.
  std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Atomic]\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Atomic]\r\n";
  for (int i = 0; i < kValues; ++i) text += "\"v" + std::to_string(i) + "\"=dword:00000001\r\n";
  const auto file = prefix_ / "atomic.reg";
  {
    // The inner scope closes the stream, so the whole text is on disk before the child is started.
    std::ofstream out(file, std::ios::binary);
    out << text;
  }
  CWriter writer = Spawn("--import", file.string(), "40");
  ASSERT_EQ(::write(writer.start_fd, "x", 1), 1);
  ::close(writer.start_fd);
  int seen_complete = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(writer.pid, SIGKILL);
      ::waitpid(writer.pid, nullptr, 0);
      FAIL() << "the importing process did not finish";
    }
    int status = 0;
    // Asked before the key is looked at, so the last pass looks once more after the child has
    // ended.
    bool done = ::waitpid(writer.pid, &status, WNOHANG) == writer.pid;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Atomic", 0, KEY_READ, &key) == ERROR_SUCCESS) {
      DWORD values = 0;
      LSTATUS result = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                        nullptr, nullptr, nullptr);
      if (result == ERROR_SUCCESS) {
        EXPECT_EQ(values, static_cast<DWORD>(kValues));
        ++seen_complete;
      } else {
        EXPECT_EQ(result, ERROR_KEY_DELETED);  // replaced between the open and the query
      }
      RegCloseKey(key);
    }
    if (done) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      break;
    }
  }
  // Guards against passing only because the key was absent at each look.
  EXPECT_GT(seen_complete, 0);
}

TEST_F(RegistryTest, ThreadsSharingOneHandleLoseNothing) {
  constexpr int kThreads = 4, kCount = 150;
  HKEY key = Create(HKEY_CLASSES_ROOT, u"ostrel.shared");  // an HKCR handle: writes land in HKLM
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The handle and t are captured by value; a reference to t would see the loop's later numbers.
    threads.emplace_back([key, t] {
      for (int i = 0; i < kCount; ++i) {
        std::u16string name = win::FromUtf8("t" + std::to_string(t) + "-" + std::to_string(i));
        DWORD value = static_cast<DWORD>(i);
        EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_SUCCESS);
        // True for i = 0, 15, ..., 135, ten times a thread. The subkey has the same name as the
        // value just set, and deleting its tree must leave that value alone.
        if (i % 15 == 0) {
          HKEY sub = nullptr;
          EXPECT_EQ(
              RegCreateKeyExW(key, (name + u"\\a\\b").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
          RegCloseKey(sub);
          EXPECT_EQ(SHDeleteKeyW(key, name.c_str()), ERROR_SUCCESS);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\ostrel.shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  // Starts at 7 so that the 0 expected below has to come from the query.
  DWORD values = 0, sub_keys = 7;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, static_cast<DWORD>(kThreads * kCount));
  EXPECT_EQ(sub_keys, 0u);
  RegCloseKey(key);
}
