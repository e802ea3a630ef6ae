// The device under libntfs-3g's volumes: the image file read and written at
// byte offsets, as the library's own host device does, but without the
// whole-file lock the library takes. That lock would refuse a writer while
// any other process has the volume mounted to read; the platform keeps the
// single-writer rule with its own lock (CBlockDevice) and keeps readers
// coherent through the request lock (ImageCoherence.h). Every write and
// sync reaches the platform's write observer.
#pragma once

namespace ntfs3g {
struct ntfs_device_operations;
}  // namespace ntfs3g

namespace win::io::ntfs {

ntfs3g::ntfs_device_operations* ImageDeviceOperations();

}  // namespace win::io::ntfs
