// The rollback file's byte form and its reading and writing (see
// RollbackFile.h). Applying it back to the registry is in RollbackApply.cpp.
#include "cleaner/RollbackFile.h"

#include <cstring>

#include "cleaner/AdministratorsFile.h"
#include "common/bytes/ByteReader.h"
#include "common/bytes/ByteWriter.h"
#include "common/records/RegCleanerAdvice.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/littleendian.h"
#include "win/uniquehandle.h"

namespace {

// Files up to this size are read whole; a larger one is no file this
// cleaner wrote (the capture of one clean stays far below it).
constexpr std::uint64_t kMaxBodyLength = 0x40000000;  // 1 GiB

std::uint64_t TextSize(const std::u16string& text) { return StreamTextSize(text); }

std::uint64_t RecordSize(const RollbackRecord& record) {
  std::uint64_t size = kStreamU32Size + TextSize(record.key_path) + 2 * kStreamU32Size + TextSize(record.security);
  for (const std::u16string& name : record.names_to_delete) size += TextSize(name);
  for (const RegistryValue& value : record.values)
    size += TextSize(value.name) + 2 * kStreamU32Size + value.data.size();
  return size;
}

std::size_t Remaining(const BYTE* position, const BYTE* end) {
  return position ? static_cast<std::size_t>(end - position) : 0;
}

// The pointer-style readers the file's Parse and its callers use: each
// reads through the bounded reader and answers null once the input ran out.
const BYTE* ReadU32(const BYTE* position, const BYTE* end, std::uint32_t& value) {
  CByteReader reader(position, Remaining(position, end));
  return reader.U32(&value) ? reader.At() : nullptr;
}

const BYTE* ReadText(const BYTE* position, const BYTE* end, std::u16string& text) {
  CByteReader reader(position, Remaining(position, end));
  return reader.Text(&text) ? reader.At() : nullptr;
}

// A count of items that take at least `least` bytes each: refused when the
// input cannot hold that many, so no count makes the reader reserve more
// than the input's size.
const BYTE* ReadCount(const BYTE* position, const BYTE* end, std::uint32_t least, std::uint32_t& count) {
  CByteReader reader(position, Remaining(position, end));
  return reader.Count(&count, least) ? reader.At() : nullptr;
}

}  // namespace

void SerializeRollbackRecord(const RollbackRecord& record, std::vector<BYTE>& out) {
  CByteWriter writer(out);
  writer.U32(record.root);
  writer.Text(record.key_path);
  writer.U32(static_cast<std::uint32_t>(record.names_to_delete.size()));
  for (const std::u16string& name : record.names_to_delete) writer.Text(name);
  writer.U32(static_cast<std::uint32_t>(record.values.size()));
  for (const RegistryValue& value : record.values) {
    writer.Text(value.name);
    writer.U32(value.type);
    writer.U32(static_cast<std::uint32_t>(value.data.size()));
    writer.Bytes(value.data.data(), value.data.size());
  }
  writer.Text(record.security);
}

const BYTE* ReadStringList(const BYTE* position, const BYTE* end, std::vector<std::u16string>& list) {
  return TextList::Read(position, end, list);
}

const BYTE* ReadValueList(const BYTE* position, const BYTE* end, std::vector<RegistryValue>& list) {
  list.clear();
  std::uint32_t count = 0;
  position = ReadCount(position, end, 12, count);
  if (!position) return nullptr;
  list.resize(count);
  for (RegistryValue& value : list) {
    std::uint32_t type = 0, length = 0;
    position = ReadText(position, end, value.name);
    position = ReadU32(position, end, type);
    position = ReadU32(position, end, length);
    if (!position || static_cast<std::uint64_t>(end - position) < length) return nullptr;
    value.type = type;
    value.data.assign(position, position + length);
    position += length;
  }
  return position;
}

std::uint64_t RollbackList::SerializedSize() const {
  std::uint64_t size = 4;
  for (const RollbackRecord& record : records) size += RecordSize(record);
  return size;
}

bool RollbackList::Serialize(std::vector<BYTE>& file) const {
  const std::uint64_t length = SerializedSize();
  if (length > 0xFFFFFFFFull) return false;
  file.clear();
  file.reserve(8 + length);
  CByteWriter writer(file);
  writer.U32(kRollbackSignature);
  writer.U32(static_cast<std::uint32_t>(length));
  writer.U32(static_cast<std::uint32_t>(records.size()));
  for (const RollbackRecord& record : records) SerializeRollbackRecord(record, file);
  return true;
}

bool RollbackList::Parse(const BYTE* body, const BYTE* end) {
  records.clear();
  std::uint32_t count = 0;
  // The smallest record: root, three counts and an empty security text.
  const BYTE* position = ReadCount(body, end, 20, count);
  if (!position) return false;
  std::vector<RollbackRecord> parsed(count);
  for (RollbackRecord& record : parsed) {
    std::uint32_t root = 0;
    position = ReadU32(position, end, root);
    position = ReadText(position, end, record.key_path);
    if (position) position = ReadStringList(position, end, record.names_to_delete);
    if (position) position = ReadValueList(position, end, record.values);
    position = ReadText(position, end, record.security);
    if (!position) return false;
    record.root = root;
  }
  records = std::move(parsed);
  return true;
}

DWORD RollbackList::WriteToFile(const std::u16string& path) const {
  std::vector<BYTE> bytes;
  if (!Serialize(bytes)) return ERROR_ARITHMETIC_OVERFLOW;
  DWORD error = SecureFolderOf(path);
  if (error != ERROR_SUCCESS) return error;
  // A fresh file beside the old one: created new (a name already there,
  // link or not, is never written through) and renamed over it once whole.
  const std::u16string temporary = path + u".new";
  DeleteFileW(temporary.c_str());
  {
    win::UniqueHandle file(
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return GetLastError();
    DWORD written = 0;
    if (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !FlushFileBuffers(file.Get())) {
      error = GetLastError();
      file.Reset();
      DeleteFileW(temporary.c_str());
      return error ? error : ERROR_WRITE_FAULT;
    }
  }
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = GetLastError();
    DeleteFileW(temporary.c_str());
    return error;
  }
  return ERROR_SUCCESS;
}

LONG RollbackList::ReadFromFile(const std::u16string& path) {
  records.clear();
  DWORD error = CheckAdministratorsFile(path);
  if (error != ERROR_SUCCESS) return static_cast<LONG>(error);
  win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return static_cast<LONG>(GetLastError());
  BYTE header[8] = {};
  DWORD read = 0;
  if (!ReadFile(file.Get(), header, 4, &read, nullptr)) return static_cast<LONG>(GetLastError());
  if (read != 4 || win::Get32(header) != kRollbackSignature) return E_FAIL;
  if (!ReadFile(file.Get(), header + 4, 4, &read, nullptr)) return static_cast<LONG>(GetLastError());
  if (read != 4) return E_FAIL;
  const std::uint32_t length = win::Get32(header + 4);
  // The body must be there before room is made for it.
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size)) return static_cast<LONG>(GetLastError());
  if (length > kMaxBodyLength || static_cast<std::uint64_t>(size.QuadPart) < 8ull + length) return E_FAIL;
  std::vector<BYTE> body(length);
  DWORD total = 0;
  while (total < length) {
    if (!ReadFile(file.Get(), body.data() + total, length - total, &read, nullptr))
      return static_cast<LONG>(GetLastError());
    if (read == 0) return E_FAIL;
    total += read;
  }
  if (!Parse(body.data(), body.data() + body.size())) return E_FAIL;
  return ERROR_SUCCESS;
}
