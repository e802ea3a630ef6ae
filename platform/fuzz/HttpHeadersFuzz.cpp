// Fuzz target: a web server's answer to the update program's request,
// status line, header lines and body as the input's bytes, read as the
// update program reads it: the status and the length asked for as text
// and as numbers into buffers of several sizes, then the body. An answer
// stays inside the buffer it is given.
#include <cstring>
#include <string>
#include <vector>

#include "platform/fuzz/FuzzPrefix.h"
#include "platform/fuzz/FuzzTargets.h"
#include "tests/support/include/ReplyServer.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/wininet.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Closes an Internet handle.
struct InternetHandle {
  HINTERNET handle;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  ~InternetHandle() {
    if (handle) InternetCloseHandle(handle);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

void Query(HINTERNET request, DWORD level) {
  for (DWORD room : {DWORD{0}, DWORD{1}, DWORD{4}, DWORD{80}}) {
    std::vector<char> buffer(room + 1, 'x');
    DWORD length = room;
    if (HttpQueryInfoA(request, level, room ? buffer.data() : nullptr, &length, nullptr))
      Check(length < room && buffer[length] == 0 && buffer[room] == 'x');
    else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER)
      Check(length > room && buffer[room] == 'x');
  }
  DWORD number = 0, length = sizeof number;
  if (HttpQueryInfoA(request, level | HTTP_QUERY_FLAG_NUMBER, &number, &length, nullptr))
    Check(length == sizeof number);
}

}  // namespace

int FuzzHttpHeaders(const std::uint8_t* data, std::size_t size) {
  FuzzPrefix();
  CReplyServer server(std::string(reinterpret_cast<const char*>(data), size));
  if (server.Port() == 0) return 0;
  InternetHandle session(InternetOpenA("Fuzz", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  if (!session.handle) return 0;
  InternetHandle connection(
      InternetConnectA(session.handle, "127.0.0.1", server.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection.handle) return 0;
  // Not sent on: a redirection names another server, which is not asked.
  InternetHandle request(HttpOpenRequestA(connection.handle, nullptr, "/update/update.ini", nullptr, nullptr, nullptr,
                                          INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT, 0));
  if (!request.handle || !HttpSendRequestA(request.handle, nullptr, 0, nullptr, 0)) return 0;
  Query(request.handle, HTTP_QUERY_STATUS_CODE);
  Query(request.handle, HTTP_QUERY_CONTENT_LENGTH);
  char body[512];
  DWORD read = 0;
  for (int reads = 0; reads < 64 && InternetReadFile(request.handle, body, sizeof body, &read) && read > 0; ++reads)
    Check(read <= sizeof body);
  return 0;
}
