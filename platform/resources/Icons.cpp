// ExtractIconExW: the icon groups of a program file (RT_GROUP_ICON, each
// listing its RT_ICON images) or of a .ico file (one group, its images in
// the file), and the icons made from the image of each group that best fits
// the large and the small size.
//
// A group's directory: WORD reserved, WORD type (1), WORD count, then per
// image 14 bytes in a group resource (width, height, colours, reserved,
// planes, bits per pixel, bytes, WORD resource id of the RT_ICON) or 16 in
// a .ico file (the same, with a DWORD file offset instead of the id).
// Width and height 0 stand for 256.
#include <algorithm>

#include "platform/resources/ResourcesInternal.h"
#include "win/errors.h"
#include "win/gdi.h"
#include "win/handles.h"
#include "win/littleendian.h"

namespace win::resources {
namespace {

constexpr size_t kDirectoryHeaderBytes = 6;
constexpr size_t kGroupEntryBytes = 14;
constexpr size_t kFileEntryBytes = 16;
constexpr WORD kIconType = 1;

struct IconGroup {
  ResourceId id;
  std::vector<IconCandidate> images;
};

int Side(BYTE stored) { return stored == 0 ? 256 : stored; }

// The bit count a directory entry gives, or the image's own when the entry
// leaves it 0 (as .ico writers often do).
int BitCount(WORD stored, std::span<const BYTE> data) {
  if (stored != 0 || data.size() < 16) return stored;
  return Get16(&data[14]);
}

// The directory's entries, or an empty list when its header is no icon
// directory or its entries run past its end.
size_t EntryCount(std::span<const BYTE> directory, size_t entry_bytes) {
  if (directory.size() < kDirectoryHeaderBytes || Get16(&directory[0]) != 0 || Get16(&directory[2]) != kIconType)
    return 0;
  const size_t count = Get16(&directory[4]);
  return directory.size() - kDirectoryHeaderBytes >= count * entry_bytes ? count : 0;
}

// Every icon group of one file, with the bytes its images point into.
class IconSource {
 public:
  DWORD Load(LPCWSTR name) {
    if (DWORD error = file_.Open(name)) return error;
    const DWORD error = section_.Load(file_);
    if (error == ERROR_SUCCESS) return LoadGroups();
    if (error == ERROR_BAD_EXE_FORMAT) return LoadIconFile();
    return error;
  }
  const std::vector<IconGroup>& Groups() const { return groups_; }

 private:
  DWORD LoadGroups() {
    for (ResourceId& id : section_.Names(ResourceId::Number(RT_GROUP_ICON))) {
      IconGroup group{std::move(id), {}};
      auto directory = section_.Find(ResourceId::Number(RT_GROUP_ICON), group.id);
      const size_t count = directory ? EntryCount(*directory, kGroupEntryBytes) : 0;
      for (size_t i = 0; i < count; ++i) {
        const BYTE* entry = directory->data() + kDirectoryHeaderBytes + i * kGroupEntryBytes;
        auto image = section_.Find(ResourceId::Number(RT_ICON), ResourceId::Number(Get16(entry + 12)));
        if (!image) continue;  // a group naming an image the file lacks keeps its others
        group.images.push_back({Side(entry[0]), Side(entry[1]), BitCount(Get16(entry + 6), *image), *image});
      }
      groups_.push_back(std::move(group));
    }
    return ERROR_SUCCESS;
  }

  DWORD LoadIconFile() {
    if (file_.Size() > kMaxReadBytes) return ERROR_BAD_EXE_FORMAT;
    if (DWORD error = file_.ReadAt(0, static_cast<DWORD>(file_.Size()), &bytes_)) return error;
    const std::span<const BYTE> all(bytes_);
    const size_t count = EntryCount(all, kFileEntryBytes);
    if (count == 0) return ERROR_BAD_EXE_FORMAT;
    IconGroup group{ResourceId::Number(0), {}};
    for (size_t i = 0; i < count; ++i) {
      const BYTE* entry = bytes_.data() + kDirectoryHeaderBytes + i * kFileEntryBytes;
      const DWORD size = Get32(entry + 8), offset = Get32(entry + 12);
      if (offset > bytes_.size() || size > bytes_.size() - offset) continue;
      const auto image = all.subspan(offset, size);
      group.images.push_back({Side(entry[0]), Side(entry[1]), BitCount(Get16(entry + 6), image), image});
    }
    groups_.push_back(std::move(group));
    return ERROR_SUCCESS;
  }

  ProgramFile file_;
  ResourceSection section_;
  std::vector<BYTE> bytes_;  // a .ico file's bytes
  std::vector<IconGroup> groups_;
};

// The group's icon of one size, or NULL when none of its images decodes.
HICON MakeIcon(const IconGroup& group, bool large) {
  const int side = IconSide(large);
  std::vector<IconCandidate> left = group.images;
  // The fittest image first; one that does not decode gives way to the next.
  while (const IconCandidate* chosen = ChooseIconImage(left, side)) {
    if (auto image = DecodeIconImage(chosen->data)) return CreateIconFromImage(ScaleIconImage(*image, side));
    left.erase(left.begin() + (chosen - left.data()));
  }
  return nullptr;
}

}  // namespace
}  // namespace win::resources

using namespace win::resources;

extern "C" UINT ExtractIconExW(LPCWSTR file, int index, HICON* large, HICON* small, UINT count) {
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  IconSource source;
  if (DWORD error = source.Load(file)) {
    SetLastError(error);
    return 0;
  }
  const auto& groups = source.Groups();
  if (index == -1 && large == nullptr && small == nullptr) return static_cast<UINT>(groups.size());

  // A negative index names a group by its resource id.
  size_t first = groups.size();
  if (index >= 0) {
    first = static_cast<size_t>(index);
  } else if (index > -0x10000) {
    const ResourceId wanted = ResourceId::Number(static_cast<WORD>(-index));
    for (size_t i = 0; i < groups.size(); ++i)
      if (groups[i].id.Matches(wanted)) first = i;
  }
  if (first >= groups.size()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  UINT extracted = 0;
  for (size_t i = first; extracted < count && i < groups.size(); ++i) {
    HICON big = large ? MakeIcon(groups[i], true) : nullptr;
    HICON little = small ? MakeIcon(groups[i], false) : nullptr;
    if ((large && !big) || (small && !little)) {
      if (big) DestroyIcon(big);
      if (little) DestroyIcon(little);
      if (large) large[extracted] = nullptr;
      if (small) small[extracted] = nullptr;
      break;
    }
    if (large) large[extracted] = big;
    if (small) small[extracted] = little;
    ++extracted;
  }
  if (extracted == 0) SetLastError(ERROR_INVALID_DATA);
  return extracted;
}
