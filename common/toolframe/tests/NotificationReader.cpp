// A subscriber of the tool frame's tests, in a process of its own:
//   ToolNotificationReader <connection id> <max message size> <count> <out file> <ready file>
// creates "\\.\mailslot\<id>" taking messages of at most <max message size>
// bytes (0: any), creates <ready file>, then reads <count> records and
// writes one line per record into <out file>: its size, sequence number,
// type and value, and for the text form the unit count and the text.
// Exit status 0 when all came, 1 when a read timed out or failed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win/fs.h"
#include "win/ipc.h"
#include "win/text.h"

namespace {

uint32_t U32At(const std::vector<BYTE>& bytes, std::size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof(value));
  return value;
}

std::string Describe(const std::vector<BYTE>& record) {
  std::string line = std::to_string(record.size());
  if (record.size() < 12) return line + " short";
  line += " " + std::to_string(U32At(record, 0)) + " " + std::to_string(static_cast<int32_t>(U32At(record, 4))) + " " +
          std::to_string(static_cast<int32_t>(U32At(record, 8)));
  if (record.size() == 12) return line;
  if (record.size() < 16) return line + " short";
  const uint32_t count = U32At(record, 12);
  if (record.size() != 16 + 2 * static_cast<std::size_t>(count)) return line + " bad count";
  std::u16string text(count, u'\0');
  std::memcpy(text.data(), record.data() + 16, 2 * count);
  return line + " " + std::to_string(count) + " " + win::ToUtf8(text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::u16string path = u"\\\\.\\mailslot\\" + win::FromUtf8(argv[1]);
  HANDLE slot = CreateMailslotW(path.c_str(), static_cast<DWORD>(std::atoi(argv[2])), 10000, nullptr);
  if (slot == INVALID_HANDLE_VALUE) return 1;
  std::FILE* out = std::fopen(argv[4], "w");
  std::FILE* ready = std::fopen(argv[5], "w");
  if (!out || !ready) return 1;
  std::fclose(ready);
  for (int i = 0; i < std::atoi(argv[3]); ++i) {
    std::vector<BYTE> record(65536);
    DWORD got = 0;
    if (!ReadFile(slot, record.data(), static_cast<DWORD>(record.size()), &got, nullptr)) return 1;
    record.resize(got);
    std::fprintf(out, "%s\n", Describe(record).c_str());
    std::fflush(out);
  }
  std::fclose(out);
  CloseHandle(slot);
  return 0;
}
