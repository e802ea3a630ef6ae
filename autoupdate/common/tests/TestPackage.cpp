// A stand-in program for the update run's tests. As a package it appends
// its arguments, one line, to the file AUTOUPD_TEST_RECORD names; with the
// single argument "wait" it stays until it is ended (at most a minute).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "wait") == 0) {
    for (int i = 0; i < 600; ++i) usleep(100000);
    return 0;
  }
  const char* record = std::getenv("AUTOUPD_TEST_RECORD");
  if (!record) return 2;
  FILE* out = std::fopen(record, "a");
  if (!out) return 3;
  for (int i = 1; i < argc; ++i) std::fprintf(out, "%s%s", i > 1 ? " " : "", argv[i]);
  std::fprintf(out, "\n");
  std::fclose(out);
  return 0;
}
