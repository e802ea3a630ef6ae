// libntfs-3g's headers. They are C, expect some system headers before them
// (with <sys/stat.h> first, whose st_mtime macro keeps them from declaring a
// struct timespec of their own), and declare names the platform's Windows
// types also use (BOOL, GUID, ACCESS_MASK, TRUE ...). So they are read into
// a namespace of their own: the functions keep their C linkage, and the
// platform's code names the library's types through `ntfs3g::`.
#pragma once

#include <byteswap.h>
#include <endian.h>
#include <errno.h>
#include <mntent.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>

namespace ntfs3g {
extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/bitmap.h>
#include <ntfs-3g/bootsect.h>
#include <ntfs-3g/device.h>
#include <ntfs-3g/device_io.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/logging.h>
#include <ntfs-3g/mft.h>
#include <ntfs-3g/mst.h>
#include <ntfs-3g/runlist.h>
#include <ntfs-3g/types.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}
}  // namespace ntfs3g

// The library's min and max macros would break std::min and std::max.
#undef min
#undef max

#include "win/uniqueresource.h"

namespace ntfs3g {

// A mounted volume of the library (ntfs_umount), owned as every other handle;
// for the tests and benches that link the library and mount through it. The
// platform itself calls the library through NtfsLibrary.h.
struct VolumeTraits {
  using Type = ntfs_volume*;
  static Type Empty() { return nullptr; }
  static bool Held(Type volume) { return volume != nullptr; }
  static void Close(Type volume) { ntfs_umount(volume, FALSE); }
};
using UniqueVolume = win::UniqueResource<VolumeTraits>;

}  // namespace ntfs3g
