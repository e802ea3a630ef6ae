// The other processes of the ipc tests. Every wait is bounded so that a
// helper never outlives a failed test for long. Exit status 0 is success,
// a Win32 error code below 250 is that error, 250 any larger one, 251 a
// wrong answer, 252 bad usage.
//
//   [--as-nobody] first: become the unprivileged account before anything
//   mailslot-write <path> <writer> <count>   write <count> records: u32 writer, u32 sequence, then
//                                            (sequence % 50) bytes of the writer's number
//   mailslot-own <path>                      create the slot, write "own" to it and read it back with its
//                                            sender, which must be this process
//   mailslot-abandon <path>                  create the slot and end at once without closing it, as a
//                                            process that is killed does
//   mailslot-raw <path> <size>               send one datagram of <size> bytes straight to the slot's
//                                            socket, past every check a writer's handle makes
//   pipe-client <path> <count>               connect (waiting while all instances are busy), switch to
//                                            message mode and make <count> requests; each reply must be
//                                            the request reversed
//   pipe-open <path>                         open the pipe for reading and writing and exit with the result
//   pipe-create <path>                       create an instance of the pipe and exit with the result
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ipc/IpcInternal.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

int ExitCodeOf(DWORD error) { return error == 0 ? 0 : error < 250 ? static_cast<int>(error) : 250; }

std::u16string Wide(const char* text) { return win::FromUtf8(text); }

int WriteMailslot(const std::u16string& path, DWORD writer, int count) {
  HANDLE slot =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (slot == INVALID_HANDLE_VALUE) return ExitCodeOf(GetLastError());
  for (int i = 0; i < count; ++i) {
    std::vector<BYTE> record(8 + static_cast<std::size_t>(i % 50), static_cast<BYTE>(writer));
    DWORD sequence = static_cast<DWORD>(i);
    std::memcpy(record.data(), &writer, 4);
    std::memcpy(record.data() + 4, &sequence, 4);
    DWORD written = 0;
    if (!WriteFile(slot, record.data(), static_cast<DWORD>(record.size()), &written, nullptr))
      return ExitCodeOf(GetLastError());
    if (written != record.size()) return 251;
  }
  CloseHandle(slot);
  return 0;
}

int OwnMailslot(const std::u16string& path) {
  HANDLE reader = CreateMailslotW(path.c_str(), 0, 5000, nullptr);
  if (reader == INVALID_HANDLE_VALUE) return ExitCodeOf(GetLastError());
  HANDLE writer =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (writer == INVALID_HANDLE_VALUE) return ExitCodeOf(GetLastError());
  DWORD done = 0;
  if (!WriteFile(writer, "own", 3, &done, nullptr)) return ExitCodeOf(GetLastError());
  char text[16];
  win::ipc::MailslotSender sender;
  if (DWORD error = win::ipc::ReadMailslotRecord(reader, text, sizeof text, &done, &sender)) return ExitCodeOf(error);
  const bool right =
      std::string(text, done) == "own" && sender.uid == ::geteuid() && sender.pid == static_cast<DWORD>(::getpid());
  CloseHandle(writer);
  CloseHandle(reader);
  return right ? 0 : 251;
}

int RawDatagram(const std::u16string& path, std::size_t size) {
  std::u16string name;
  if (DWORD error = win::ipc::detail::SplitObjectPath(path, u"mailslot", &name)) return ExitCodeOf(error);
  auto socket_path = win::ipc::detail::RunFolder("mailslot") / (win::ipc::detail::NameKey(name) + ".sock");
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd < 0 || win::ipc::detail::ConnectUnix(fd, socket_path) != 0) return 2;
  std::vector<char> bytes(size, 'x');
  ssize_t sent = ::send(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  return sent == static_cast<ssize_t>(size) ? 0 : 251;
}

int PipeClient(const std::u16string& path, int count) {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  // As the test's own clients: wait while busy; retry for a while when a
  // server between two instances has none.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    if (GetLastError() == ERROR_FILE_NOT_FOUND) {
      Sleep(1);
      continue;
    }
    if (GetLastError() != ERROR_PIPE_BUSY) return ExitCodeOf(GetLastError());
    if (!WaitNamedPipeW(path.c_str(), 20000) && GetLastError() != ERROR_SEM_TIMEOUT &&
        GetLastError() != ERROR_FILE_NOT_FOUND)
      return ExitCodeOf(GetLastError());
  }
  if (pipe == INVALID_HANDLE_VALUE) return ExitCodeOf(ERROR_PIPE_BUSY);
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) return ExitCodeOf(GetLastError());
  for (int i = 0; i < count; ++i) {
    std::string request = "process " + std::to_string(::getpid()) + " request " + std::to_string(i);
    DWORD done = 0;
    if (!WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &done, nullptr))
      return ExitCodeOf(GetLastError());
    char reply[256];
    if (!ReadFile(pipe, reply, sizeof reply, &done, nullptr)) return ExitCodeOf(GetLastError());
    std::string expected(request.rbegin(), request.rend());
    if (std::string(reply, done) != expected) return 251;
  }
  CloseHandle(pipe);
  return 0;
}

int AbandonMailslot(const std::u16string& path) {
  if (CreateMailslotW(path.c_str(), 0, 0, nullptr) == INVALID_HANDLE_VALUE) return ExitCodeOf(GetLastError());
  ::_exit(0);
}

int OpenPipe(const std::u16string& path) {
  HANDLE pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return ExitCodeOf(GetLastError());
  CloseHandle(pipe);
  return 0;
}

int CreatePipe(const std::u16string& path) {
  HANDLE pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                 PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return ExitCodeOf(GetLastError());
  CloseHandle(pipe);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int first = TakeAsNobodySwitch(argc, argv);
  if (first < 0) return 253;
  if (argc - first < 1) return 252;
  const std::string command = argv[first];
  const char* const* args = argv + first + 1;
  int count = argc - first - 1;
  if (command == "mailslot-write" && count == 3)
    return WriteMailslot(Wide(args[0]), static_cast<DWORD>(std::stoul(args[1])), std::stoi(args[2]));
  if (command == "mailslot-own" && count == 1) return OwnMailslot(Wide(args[0]));
  if (command == "mailslot-abandon" && count == 1) return AbandonMailslot(Wide(args[0]));
  if (command == "mailslot-raw" && count == 2) return RawDatagram(Wide(args[0]), std::stoul(args[1]));
  if (command == "pipe-client" && count == 2) return PipeClient(Wide(args[0]), std::stoi(args[1]));
  if (command == "pipe-open" && count == 1) return OpenPipe(Wide(args[0]));
  if (command == "pipe-create" && count == 1) return CreatePipe(Wide(args[0]));
  return 252;
}
