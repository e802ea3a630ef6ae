// Null-session shares (see NullSessionShares.h).
#include "utils/NullSessionShares.h"

#include <algorithm>

#include "common/bytes/ByteReader.h"
#include "common/bytes/ByteWriter.h"
#include "utils/KvLog.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/net.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace nq2utils {

namespace {

// Adds a share to, or removes it from, the null-session list of a computer's server service and
// keeps a record of the changes. ChangeNullSessionShareList drives the work: it loads the record,
// reads the server list through the registry, rewrites that list and saves the record last. The
// server list lives in the registry of the target computer, the record under the product key of
// the local one. NullSessionShareStore holds the record in memory between Load and Save.
constexpr char16_t kStoreValue[] = u"NullSessionShares";
constexpr char16_t kServerKey[] = u"System\\CurrentControlSet\\Services\\LanManServer\\Parameters";
constexpr char16_t kServerValue[] = u"NullSessionShares";
constexpr REGSAM kChangeAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;

// A name with its NUL; the empty name is the length 0 alone.
void PutName(CByteWriter& out, const std::u16string& name) {
  // The length counts the bytes with the NUL: "C$" has length 6, for three UTF-16 units. The empty
  // name needs its own branch, since its NUL would otherwise make the length 2.
  if (name.empty())
    out.U32(0);
  else
    out.NulText(name);
}

// The server list as its readers take it: a REG_MULTI_SZ of an even number
// of bytes, at least two characters, ending in two zero characters; its
// non-empty strings. Anything else is an empty list.
std::vector<std::u16string> ReadServerList(HKEY key) {
  std::vector<std::u16string> list;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, kServerValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return list;
  // Four bytes are two UTF-16 units, the least that can hold the two closing zeros tested below.
  if (type != REG_MULTI_SZ || size % 2 != 0 || size < 4) return list;
  std::u16string units(size / 2, u'\0');
  // The value can change between the two queries, so type and size are tested again: a value that
  // has grown fails the call, one that has shrunk fails the size test.
  if (RegQueryValueExW(key, kServerValue, nullptr, &type, reinterpret_cast<BYTE*>(units.data()), &size) !=
          ERROR_SUCCESS ||
      type != REG_MULTI_SZ || size != units.size() * 2)
    return list;
  if (units[units.size() - 1] != 0 || units[units.size() - 2] != 0) return list;
  std::size_t start = 0;
  while (start < units.size()) {
    // The search cannot fail, because the last unit is known to be zero. For A NUL B NUL NUL it
    // yields the pieces at 0 and 2; the piece at 4 is empty and skipped, and start becomes 5, the
    // end.
    std::size_t end = units.find(u'\0', start);
    if (end > start) list.push_back(units.substr(start, end - start));
    start = end + 1;
  }
  return list;
}

// Every string with its NUL up to the first empty one, then the final NUL.
DWORD WriteServerList(HKEY key, const std::vector<std::u16string>& list) {
  std::u16string units;
  for (const std::u16string& item : list) {
    // An empty string would put two NULs in a row, which readers of a REG_MULTI_SZ take for the
    // end of the list.
    if (item.empty()) break;
    units += item;
    units.push_back(u'\0');
  }
  // An empty list becomes this single NUL, two bytes long; ReadServerList finds that too short and
  // gives an empty list again.
  units.push_back(u'\0');
  DWORD error = RegSetValueExW(key, kServerValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(units.data()),
                               static_cast<DWORD>(units.size() * 2));
  // Without the flush the registry writes the change to disk at some later time.
  if (error == ERROR_SUCCESS) error = RegFlushKey(key);
  return error;
}

}  // namespace

// Map and set iterate in sorted order, so equal stores give equal bytes. A computer whose last
// share was removed is still written, with share count 0.
std::vector<BYTE> NullSessionShareStore::Serialize() const {
  std::vector<BYTE> bytes;
  CByteWriter out(bytes);
  out.U32(static_cast<DWORD>(m_computers.size()));
  for (const auto& [computer, shares] : m_computers) {
    PutName(out, computer);
    out.U32(static_cast<DWORD>(shares.size()));
    for (const std::u16string& share : shares) PutName(out, share);
  }
  return bytes;
}

// On failure the entries read so far stay in the store; Load clears them before it returns the
// error.
HRESULT NullSessionShareStore::Parse(const std::vector<BYTE>& bytes) {
  m_computers.clear();
  CByteReader reader(bytes.data(), bytes.size());
  uint32_t count = 0;
  if (!reader.U32(&count)) return S_OK;  // shorter than a count: an empty store
  for (DWORD c = 0; c < count; ++c) {
    std::u16string computer;
    if (!reader.NulText(&computer)) return E_FAIL;
    Shares& shares = m_computers[computer];
    shares.clear();  // a later entry for the same computer replaces the earlier one
    // A record that ends right after a computer's name is accepted, and that computer has no
    // shares.
    if (reader.Left() == 0) continue;
    uint32_t share_count = 0;
    if (!reader.U32(&share_count)) return E_FAIL;
    for (DWORD s = 0; s < share_count; ++s) {
      std::u16string share;
      if (!reader.NulText(&share)) return E_FAIL;
      shares.insert(share);
    }
  }
  return S_OK;
}

HRESULT NullSessionShareStore::Load() {
  m_computers.clear();
  win::UniqueKey key;
  if (DWORD error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, key.Put()); error != ERROR_SUCCESS)
    return HRESULT_FROM_WIN32(error);
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key.Get(), kStoreValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return S_OK;
  std::vector<BYTE> bytes(size, 0);
  if (RegQueryValueExW(key.Get(), kStoreValue, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS) return S_OK;
  // The second query sets size to the bytes it really copied, so a value that shrank in between
  // loses its zero tail before parsing.
  bytes.resize(std::min<std::size_t>(size, bytes.size()));
  HRESULT hr = Parse(bytes);
  if (FAILED(hr)) m_computers.clear();
  return hr;
}

HRESULT NullSessionShareStore::Save() const {
  const std::vector<BYTE> bytes = Serialize();
  win::UniqueKey key;
  if (DWORD error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, kChangeAccess, key.Put()); error != ERROR_SUCCESS)
    return HRESULT_FROM_WIN32(error);
  return HRESULT_FROM_WIN32(
      RegSetValueExW(key.Get(), kStoreValue, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())));
}

HRESULT ChangeNullSessionShareList(const std::u16string& computer, const std::u16string& share, bool local,
                                   bool create) {
  NullSessionShareStore store;
  if (HRESULT hr = store.Load(); FAILED(hr)) return hr;

  win::UniqueKey machine, parameters;
  // A null name selects the local registry. The store is still keyed by `computer`, so adding and
  // removing must pass the same name even for the local computer.
  if (DWORD error = RegConnectRegistryW(local ? nullptr : computer.c_str(), HKEY_LOCAL_MACHINE, machine.Put());
      error != ERROR_SUCCESS)
    return HRESULT_FROM_WIN32(error);
  if (DWORD error = RegOpenKeyExW(machine.Get(), kServerKey, 0, kChangeAccess, parameters.Put());
      error != ERROR_SUCCESS)
    return HRESULT_FROM_WIN32(error);
  std::vector<std::u16string> list = ReadServerList(parameters.Get());
  auto found = std::find(list.begin(), list.end(), share);

  if (create) {
    if (found != list.end()) return S_OK;  // already open: nothing written, nothing remembered
    list.push_back(share);
    // The server list is written before the store, so a failure here leaves the saved record as it
    // was.
    if (DWORD error = WriteServerList(parameters.Get(), list); error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
    store.Computers()[computer].insert(share);
  } else {
    if (found == list.end()) return S_OK;
    list.erase(found);
    if (DWORD error = WriteServerList(parameters.Get(), list); error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
    // The share may have been opened by other means and have no entry; find, unlike operator[],
    // does not create an empty one.
    auto entry = store.Computers().find(computer);
    if (entry != store.Computers().end()) entry->second.erase(share);
  }
  return store.Save();
}

}  // namespace nq2utils
