// AgentS1Probe.exe: another party on the session pipe, for the tests.
//   connect        a client: asks request 1; exit 0 when answered, 1 when
//                  the open is refused, 2 when the exchange fails, 3 when
//                  the open fails otherwise
//   squat FILE     takes the pipe's name as a server of its own, answers
//                  every request with (0, 1) and writes how many it got to
//                  FILE; 4 when its server cannot be made
//   hang           takes the name as the first instance and never answers
#include <fstream>
#include <string>

#include "common/rpc/AgentS1Protocol.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/sync.h"
#include "win/wtsapi.h"

namespace {

const std::u16string kPath = u"\\\\.\\pipe\\" + AgentS1PipeName(win::session::kConsoleSession);

int Connect() {
  HANDLE pipe = CreateFileW(kPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_ACCESS_DENIED ? 1 : 3;
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  const SerialBuffer request = AgentS1Request{AgentS1ScreenSaver}.Encode();
  BYTE reply[16];
  DWORD done = 0;
  const bool answered = WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &done, nullptr) &&
                        ReadFile(pipe, reply, sizeof reply, &done, nullptr) && done == 5;
  CloseHandle(pipe);
  return answered ? 0 : 2;
}

HANDLE MakeInstance(DWORD extra_mode) {
  return CreateNamedPipeW(kPath.c_str(), PIPE_ACCESS_DUPLEX | extra_mode, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                          PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

int Squat(const std::string& count_file) {
  unsigned count = 0;
  std::ofstream(count_file) << count << '\n';
  for (;;) {
    HANDLE pipe = MakeInstance(0);
    if (pipe == INVALID_HANDLE_VALUE) return 4;
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 5;
    BYTE request[4096];
    DWORD done = 0;
    while (ReadFile(pipe, request, sizeof request, &done, nullptr)) {
      std::ofstream(count_file) << ++count << '\n';
      const SerialBuffer reply = AgentS1Reply{0, 1}.Encode(true);
      WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &done, nullptr);
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
}

int Hang() {
  HANDLE pipe = MakeInstance(FILE_FLAG_FIRST_PIPE_INSTANCE);
  if (pipe == INVALID_HANDLE_VALUE) return 4;
  if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 5;
  BYTE request[4096];
  DWORD done = 0;
  ReadFile(pipe, request, sizeof request, &done, nullptr);
  for (;;) Sleep(1000);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "connect") return Connect();
  if (mode == "squat" && argc > 2) return Squat(argv[2]);
  if (mode == "hang") return Hang();
  return 64;
}
