// Holds a notification mailslot for the subscriber-set tests:
//   NotifySlotHolder <connection id> <ready file>
// creates "\\.\mailslot\<id>", then creates <ready file> and sleeps without
// ever reading, until it is killed. The test stops it (SIGSTOP) to play a
// reader that has stopped reading.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "win/fs.h"
#include "win/ipc.h"
#include "win/text.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::u16string path = u"\\\\.\\mailslot\\" + win::FromUtf8(argv[1]);
  HANDLE slot = CreateMailslotW(path.c_str(), 0, 0, nullptr);
  if (slot == INVALID_HANDLE_VALUE) return 1;
  std::FILE* ready = std::fopen(argv[2], "w");
  if (!ready) return 1;
  std::fclose(ready);
  for (;;) ::pause();
}
