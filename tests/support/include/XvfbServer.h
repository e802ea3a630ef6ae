// A real X server for the tests that draw on one: Xvfb on a display number
// it finds free itself, ended by its pid when the owner goes (and by the
// kernel when the test program dies without ending it), its output not the
// program's.
#pragma once

#include <sys/types.h>

#include <string>

class CXvfbServer {
 public:
  CXvfbServer() = default;
  ~CXvfbServer();
  CXvfbServer(const CXvfbServer&) = delete;
  CXvfbServer& operator=(const CXvfbServer&) = delete;

  // Starts the server with a screen of `size` ("1024x768"; by default the
  // size in CALVORIX_SCREEN_SIZE, else 1280x1024) and waits until it
  // serves; false with a message when it could not be started.
  bool Start(std::string* error, std::string size = {});
  // ":<number>", for DISPLAY.
  std::string Display() const { return ":" + std::to_string(m_display); }
  // The server's process, -1 when none was started.
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_display = -1;
};
