// The record that a volume's dirty mark is the suite's own (see
// ClaimsRecord.h).
#include "platform/io/ClaimsRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/HostCalls.h"
#include "win/synctally.h"

namespace win::io {
namespace {

// Keeps the claims record as a file beside the image, synced when made and believed only while the
// image's owner owns it.
std::filesystem::path RecordOf(const std::filesystem::path& image) { return image.string() + ".claims"; }

}  // namespace

bool NoteClaims(const std::filesystem::path& image) {
  if (ClaimsNoted(image)) return true;
  // O_EXCL refuses whatever already has the name, so a file or link that ClaimsNoted did not
  // accept makes this fail.
  const int fd = win::host::RetryAfterSignal(
      [&] { return ::open(RecordOf(image).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
  if (fd < 0) return false;
  win::CountSync();
  const bool durable = ::fsync(fd) == 0;
  ::close(fd);
  return durable;
}

bool ClaimsNoted(const std::filesystem::path& image) {
  struct stat record, owner;
  // lstat looks at the name itself, so a symbolic link is no record even when its target would
  // pass.
  if (::lstat(RecordOf(image).c_str(), &record) != 0 || ::stat(image.c_str(), &owner) != 0) return false;
  return S_ISREG(record.st_mode) && record.st_uid == owner.st_uid;
}

void DropClaims(const std::filesystem::path& image) {
  struct stat record;
  if (::lstat(RecordOf(image).c_str(), &record) == 0 && S_ISREG(record.st_mode)) ::unlink(RecordOf(image).c_str());
}

}  // namespace win::io
