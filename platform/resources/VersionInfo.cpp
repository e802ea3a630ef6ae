// File versions: the version resource of a program file (RT_VERSION, id
// VS_VERSION_INFO, its first language) copied whole to the caller, and
// VerQueryValueW's walk through its blocks.
//
// A block is: WORD length (the block with its children, without the padding
// after it), WORD value length (characters for a text value, bytes for a
// binary one), WORD type (1 text, 0 binary), the key as a zero-ended UTF-16
// text, padding to four bytes, the value, padding to four bytes, then the
// child blocks, each starting on four bytes. Offsets are counted from the
// start of the resource, which is itself four-byte aligned.
#include <algorithm>
#include <cstring>

#include "platform/core/CaseFold.h"
#include "platform/resources/ResourcesInternal.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/littleendian.h"
#include "win/version.h"

namespace win::resources {
namespace {

constexpr WORD kTextType = 1;
constexpr size_t kBlockHeaderBytes = 6;

size_t Align4(size_t at) { return (at + 3) & ~size_t{3}; }

struct Block {
  WORD type = 0;
  WORD value_length = 0;
  std::u16string key;
  size_t value_at = 0;
  size_t value_bytes = 0;
  size_t children_at = 0;
  size_t end = 0;
};

// The block at `at`, which must end by `limit`; false when it does not hold
// together.
bool ReadBlock(const BYTE* base, size_t at, size_t limit, Block* block) {
  if (at + kBlockHeaderBytes > limit) return false;
  const WORD length = Get16(base + at);
  if (length < kBlockHeaderBytes || length > limit - at) return false;
  block->end = at + length;
  block->value_length = Get16(base + at + 2);
  block->type = Get16(base + at + 4);
  block->key.clear();
  size_t pos = at + kBlockHeaderBytes;
  for (;; pos += 2) {
    if (pos + 2 > block->end) return false;  // a key without its terminator
    const char16_t unit = static_cast<char16_t>(Get16(base + pos));
    if (unit == 0) break;
    block->key.push_back(unit);
  }
  block->value_at = std::min(Align4(pos + 2), block->end);
  block->value_bytes = block->type == kTextType ? block->value_length * size_t{2} : block->value_length;
  if (block->value_bytes > block->end - block->value_at) return false;
  block->children_at = std::min(Align4(block->value_at + block->value_bytes), block->end);
  return true;
}

bool FindChild(const BYTE* base, const Block& parent, std::u16string_view key, Block* child) {
  size_t pos = parent.children_at;
  while (pos + kBlockHeaderBytes <= parent.end) {
    if (!ReadBlock(base, pos, parent.end, child)) return false;
    if (core::EqualNoCase(child->key, key)) return true;
    pos = Align4(child->end);
  }
  return false;
}

// The version resource of `file`: its bytes, or the error.
DWORD ReadVersionResource(LPCWSTR file, std::vector<BYTE>* out) {
  if (file == nullptr) return ERROR_INVALID_PARAMETER;
  ProgramFile program;
  if (DWORD error = program.Open(file)) return error;
  ResourceSection section;
  if (DWORD error = section.Load(program)) return error;
  const ResourceId type = ResourceId::Number(RT_VERSION);
  auto data = section.Find(type, ResourceId::Number(VS_VERSION_INFO));
  if (!data) {
    const auto names = section.Names(type);
    if (names.empty()) return ERROR_RESOURCE_TYPE_NOT_FOUND;
    data = section.Find(type, names.front());
    if (!data) return ERROR_RESOURCE_NAME_NOT_FOUND;
  }
  if (data->size() < kBlockHeaderBytes) return ERROR_INVALID_DATA;
  out->assign(data->begin(), data->end());
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace win::resources

using namespace win::resources;

extern "C" {

DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
  if (handle != nullptr) *handle = 0;
  std::vector<BYTE> resource;
  if (DWORD error = ReadVersionResource(file, &resource)) {
    SetLastError(error);
    return 0;
  }
  return static_cast<DWORD>(resource.size());
}

BOOL GetFileVersionInfoW(LPCWSTR file, DWORD /*handle*/, DWORD size, LPVOID data) {
  if (data == nullptr || size < kBlockHeaderBytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> resource;
  if (DWORD error = ReadVersionResource(file, &resource)) {
    SetLastError(error);
    return FALSE;
  }
  const size_t copied = std::min<size_t>(size, resource.size());
  std::memcpy(data, resource.data(), copied);
  // VerQueryValueW knows the block only by the length it starts with: that
  // length is cut to what was copied, whether the buffer was short or the
  // file claimed more than it holds.
  win::Put16(data, static_cast<WORD>(std::min<size_t>(win::Get16(data), copied)));
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* value, UINT* length) {
  if (block == nullptr || sub_block == nullptr || value == nullptr || length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const BYTE* base = static_cast<const BYTE*>(block);
  Block current;
  if (!ReadBlock(base, 0, win::Get16(base), &current)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::u16string_view path(sub_block);
  bool at_root = true;
  while (!path.empty()) {
    const size_t cut = path.find(u'\\');
    const std::u16string_view name = path.substr(0, cut);
    path = cut == std::u16string_view::npos ? std::u16string_view() : path.substr(cut + 1);
    if (name.empty()) continue;
    Block child;
    if (!FindChild(base, current, name, &child)) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
    current = std::move(child);
    at_root = false;
  }
  // The root's value is read as a whole VS_FIXEDFILEINFO by every caller.
  if (at_root && current.value_bytes < sizeof(VS_FIXEDFILEINFO)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // An empty text value still reads as a text: the terminator it lacks.
  static const char16_t kEmptyText[] = u"";
  if (current.value_bytes == 0 && current.type == kTextType)
    *value = const_cast<char16_t*>(kEmptyText);
  else
    *value = const_cast<BYTE*>(base + current.value_at);
  *length = current.value_length;
  return TRUE;
}

}  // extern "C"
