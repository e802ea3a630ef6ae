// A child program for the process tests. The first argument says what to do:
//   args FILE      write the arguments after FILE, one a line, then exit 0
//   env FILE NAME  write the variable's value and the current folder
//   exit CODE      end with ExitProcess(CODE)
//   sleep          wait until killed
//   report N TEXT  report N events with TEXT from the source "CvxWriter"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "win/eventlog.h"
#include "win/process.h"
#include "win/text.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  std::string mode = argv[1];
  if (mode == "args" && argc >= 3) {
    std::ofstream out(argv[2]);
    for (int i = 3; i < argc; ++i) out << argv[i] << '\n';
    out << "cmdline=" << win::ToUtf8(GetCommandLineW()) << '\n';
    return 0;
  }
  if (mode == "env" && argc >= 4) {
    std::ofstream out(argv[2]);
    const char* value = std::getenv(argv[3]);
    char cwd[4096] = {};
    out << (value ? value : "(none)") << '\n' << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << '\n';
    out << (std::getenv("CALVORIX_PREFIX") ? std::getenv("CALVORIX_PREFIX") : "") << '\n';
    return 0;
  }
  if (mode == "exit" && argc >= 3) ExitProcess(static_cast<UINT>(std::strtoul(argv[2], nullptr, 0)));
  if (mode == "report" && argc >= 4) {
    HANDLE h = RegisterEventSourceW(nullptr, u"CvxWriter");
    std::u16string text = win::FromUtf8(argv[3]);
    LPCWSTR strings[] = {text.c_str()};
    int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
      if (!ReportEventW(h, 4, 0, 1, nullptr, 1, 0, strings, nullptr)) return 1;
    }
    return 0;
  }
  if (mode == "sleep") {
    while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 1;
}
