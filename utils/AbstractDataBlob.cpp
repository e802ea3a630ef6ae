// The flat form of an abstract-data tree (see AbstractDataTree.h). The
// reader trusts no count or length: each one is checked against the bytes
// left before anything is read or allocated for it.
#include <cstring>

#include "AbstractDataTree.h"
#include "win/core.h"
#include "win/errors.h"

namespace nq2utils {

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutText(std::vector<uint8_t>& out, const std::u16string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  for (char16_t unit : text) {
    out.push_back(static_cast<uint8_t>(unit));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
}

bool HasReal(uint32_t type) { return type == kAdDouble || type == kAdDate; }

void PutRecord(std::vector<uint8_t>& out, const std::u16string& path, const std::u16string& name,
               const AbstractDataValue& value) {
  PutText(out, path);
  PutText(out, name);
  PutU32(out, value.Type);
  if (value.Type == kAdString) {
    PutText(out, value.Text);
  } else if (HasReal(value.Type)) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value.Real, sizeof bits);
    PutU64(out, bits);
  } else {
    PutU64(out, static_cast<uint64_t>(value.Integer));
  }
}

// Reads the blob front to back; every read fails rather than go past the end.
class CBlobReader {
 public:
  CBlobReader(const uint8_t* bytes, std::size_t size) : m_bytes(bytes), m_size(size) {}

  bool U32(uint32_t* value) {
    if (m_size - m_position < 4) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) *value |= static_cast<uint32_t>(m_bytes[m_position + i]) << (8 * i);
    m_position += 4;
    return true;
  }
  bool U64(uint64_t* value) {
    if (m_size - m_position < 8) return false;
    *value = 0;
    for (int i = 0; i < 8; ++i) *value |= static_cast<uint64_t>(m_bytes[m_position + i]) << (8 * i);
    m_position += 8;
    return true;
  }
  // A u32 count of UTF-16 units, then the units.
  bool Text(std::u16string* text) {
    uint32_t count = 0;
    if (!U32(&count)) return false;
    if ((m_size - m_position) / 2 < count) return false;
    text->resize(count);
    for (uint32_t i = 0; i < count; ++i)
      (*text)[i] = static_cast<char16_t>(m_bytes[m_position + 2 * i] | (m_bytes[m_position + 2 * i + 1] << 8));
    m_position += 2 * static_cast<std::size_t>(count);
    return true;
  }

 private:
  const uint8_t* m_bytes;
  std::size_t m_size;
  std::size_t m_position = 0;
};

bool ReadRecord(CBlobReader& reader, std::u16string* path, std::u16string* name, AbstractDataValue* value) {
  if (!reader.Text(path) || !reader.Text(name) || !reader.U32(&value->Type)) return false;
  if (value->Type == kAdString) return reader.Text(&value->Text);
  uint64_t bits = 0;
  if (!reader.U64(&bits)) return false;
  if (HasReal(value->Type)) {
    std::memcpy(&value->Real, &bits, sizeof bits);
  } else {
    value->Integer = static_cast<int64_t>(bits);
  }
  return true;
}

}  // namespace

std::vector<uint8_t> CAbstractDataTree::Serialize() const {
  std::vector<const AbstractDataNode*> listed;
  uint32_t count = 0;
  if (!m_root.Values.empty()) listed.push_back(&m_root);
  for (const auto& node : m_nodes)
    if (!node->Values.empty()) listed.push_back(node.get());
  for (const AbstractDataNode* node : listed) count += static_cast<uint32_t>(node->Values.size());

  std::vector<uint8_t> out;
  PutU32(out, count);
  for (const AbstractDataNode* node : listed) {
    const std::u16string path = NodePath(node);
    for (const auto& [name, value] : node->Values) PutRecord(out, path, name, value);
  }
  return out;
}

HRESULT CAbstractDataTree::Deserialize(const uint8_t* bytes, std::size_t size) {
  ClearTree();
  CBlobReader reader(bytes, size);
  uint32_t raw_count = 0;
  if (!reader.U32(&raw_count)) return size == 0 ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  const int32_t count = static_cast<int32_t>(raw_count);
  for (int32_t i = 0; i < count; ++i) {
    std::u16string path, name;
    AbstractDataValue value;
    AbstractDataNode* node = nullptr;
    if (!ReadRecord(reader, &path, &name, &value) || !(node = FindOrCreateNode(path))) {
      ClearTree();
      return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
    node->Values[name] = std::move(value);
  }
  return S_OK;
}

}  // namespace nq2utils
