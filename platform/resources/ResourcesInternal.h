// What the resources module's files share: a program file read through the
// platform's file calls, the resource section of a PE or ELF program with
// its directory tree, and the decoded images of icons.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "win/types.h"
#include "win/uniquehandle.h"
#include "win/winuser.h"

namespace win::resources {

// Nothing read from a file grows past this: a resource section, an icon
// image, a .ico file. Larger claims are damage, never an allocation.
inline constexpr DWORD kMaxReadBytes = 64u << 20;

// A file opened for reading by its Windows name, read at offsets.
class ProgramFile {
 public:
  // The open error of CreateFileW, or ERROR_SUCCESS.
  DWORD Open(LPCWSTR name);
  ULONGLONG Size() const { return size_; }
  // Exactly `size` bytes at `offset` (at most kMaxReadBytes); a file that
  // ends before is damaged: ERROR_BAD_EXE_FORMAT.
  DWORD ReadAt(ULONGLONG offset, DWORD size, std::vector<BYTE>* out) const;

 private:
  UniqueHandle handle_;
  ULONGLONG size_ = 0;
};

// A resource type or name: a number, or a text compared without case.
struct ResourceId {
  bool numbered = true;
  WORD number = 0;
  std::u16string text;

  static ResourceId Number(WORD number) { return ResourceId{true, number, {}}; }
  bool Matches(const ResourceId& other) const;
};

// The resource directory tree of one program file, held whole. The tree is
// the PE one (type, name, language; named entries before numbered ones,
// each kind in ascending order) wherever it comes from: the section the PE
// data directory names, or the suite's ELF section (win/versionstamp.h),
// where an entry's data address counts from the section's start.
class ResourceSection {
 public:
  // ERROR_BAD_EXE_FORMAT for a file that is neither PE nor ELF, or whose
  // headers do not hold together; ERROR_RESOURCE_DATA_NOT_FOUND for one
  // without resources.
  DWORD Load(const ProgramFile& file);

  // The names of the type's resources in the tree's order; empty when the
  // type is absent.
  std::vector<ResourceId> Names(const ResourceId& type) const;
  // The data of the resource in its first language; nullopt when absent or
  // when its entry points outside the section.
  std::optional<std::span<const BYTE>> Find(const ResourceId& type, const ResourceId& name) const;

 private:
  struct Entry {
    ResourceId id;
    DWORD target;  // offset from the root of a directory or a data entry
    bool directory;
  };
  // The entries of the directory at `offset`; empty when it is damaged.
  std::vector<Entry> ReadDirectory(DWORD offset) const;
  std::optional<Entry> FindEntry(DWORD directory, const ResourceId& id) const;
  DWORD LoadPe(const ProgramFile& file, const std::vector<BYTE>& head);
  DWORD LoadElf(const ProgramFile& file, const std::vector<BYTE>& head);

  std::vector<BYTE> bytes_;  // the section's raw data
  DWORD section_rva_ = 0;    // its address in the image (0 in an ELF file)
  DWORD root_ = 0;           // where the directory tree starts in it
};

// One icon image decoded: straight (not premultiplied) BGRA pixels, top row
// first, with the AND mask (true where the icon is transparent).
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<BYTE> bgra;
  std::vector<bool> transparent;
};

// The images of an icon group or a .ico file, as its directory lists them.
struct IconCandidate {
  int width = 0;  // 256 for a stored 0
  int height = 0;
  int bit_count = 0;
  std::span<const BYTE> data;  // a DIB with its mask, or PNG
};

// Decodes a device-independent bitmap icon image (header, colour table,
// colour rows, mask rows); nullopt for PNG, compressed or damaged data.
std::optional<IconImage> DecodeIconImage(std::span<const BYTE> data);
// The candidate fittest for a square of `size` pixels: that size with the
// most colours, else the closest size; PNG images are passed over.
const IconCandidate* ChooseIconImage(const std::vector<IconCandidate>& candidates, int size);
// The image at `size` x `size` (nearest pixel when it must be scaled).
IconImage ScaleIconImage(const IconImage& image, int size);

// A new icon of the process holding the image (DestroyIcon ends it).
HICON CreateIconFromImage(IconImage image);
// The side of a large (SM_CXICON) or small (SM_CXSMICON) icon.
int IconSide(bool large);

}  // namespace win::resources
