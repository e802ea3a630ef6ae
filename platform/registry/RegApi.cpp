// The Reg... functions of the Windows API over the views of RegKey.h.
// Every function returns a Win32 code and never throws: allocation failures
// inside become ERROR_OUTOFMEMORY.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/registry/EnumCache.h"
#include "platform/registry/Hives.h"
#include "platform/registry/RegKey.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/text.h"

namespace win::registry {
namespace {

// Carries out the registry calls on keys that can have two sides, `main` and `user`, each a hive
// plus a key id, where id 0 means the side does not exist. The usual path is to check the
// arguments, enter Guarded, turn the handle into a CRegKey, test the right it was granted, and
// work on a hive inside a CHiveTransaction; a write counts only once Commit is reached. Value
// reads try the user's side first, while WritableSide sends value writes to the main side and
// makes it if missing. Enumeration reads lists from the cache, and the copy helpers hold the
// buffer rules.
constexpr REGSAM kMaximumAllowed = 0x02000000u;

// The upper half may be zero or all ones, because a predefined 32-bit constant can arrive
// zero-extended or sign-extended: 0x80000002 and 0xFFFFFFFF80000002 both match, 0x80000061 does
// not.
bool IsPredefined(HKEY handle) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  auto code = static_cast<std::uint32_t>(value);
  return (value >> 32 == 0 || value >> 32 == 0xFFFFFFFFu) && code >= 0x80000000u && code <= 0x80000060u;
}

// The bad_alloc handler has to stand before the catch-all, or running out of memory would be
// reported as ERROR_REGISTRY_IO_FAILED.
template <typename Fn>
LSTATUS Guarded(Fn&& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    return ERROR_REGISTRY_IO_FAILED;
  }
}

std::u16string_view Name(LPCWSTR name) { return win::WideView(name); }

// Splits the 64-bit time into its halves: 0x0000000100000002 gives low 2 and high 1. A null `out`
// is accepted, so callers pass their optional pointer straight on.
void ToFileTime(ULONGLONG value, PFILETIME out) {
  if (!out) return;
  out->dwLowDateTime = static_cast<DWORD>(value);
  out->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// Copies a name into a caller's buffer counted in UTF-16 units with room
// for the terminator; ERROR_MORE_DATA leaves the buffer and count alone.
LSTATUS CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD size) {
  // The size going in counts the terminator, the size coming out does not: "Run" needs *size of at
  // least 4 and returns 3.
  if (name.size() + 1 > *size) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
  buffer[name.size()] = 0;
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Data out: a null buffer asks for the size; a short one gets ERROR_MORE_DATA and the size.
LSTATUS CopyData(const std::vector<BYTE>& data, LPBYTE buffer, LPDWORD size) {
  // No size pointer means that the data is not wanted. The callers have already refused a buffer
  // without a size, so nothing is lost here.
  if (!size) return ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(data.size());
  if (!buffer) {
    *size = need;
    return ERROR_SUCCESS;
  }
  // With 10 bytes of data and *size 4, *size becomes 10 and the buffer stays as it was.
  if (*size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (need) std::memcpy(buffer, data.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

// A side that does not exist answers like a missing value, which lets RegQueryValueExW go on to
// the other side without a test of its own.
LSTATUS ReadValue(const CHiveKey& side, std::u16string_view name, CValue* value) {
  if (side.id == 0) return ERROR_FILE_NOT_FOUND;
  CHiveTransaction txn(*side.hive, false);
  if (txn.Status() != ERROR_SUCCESS) return txn.Status();
  return side.hive->GetValue(side.id, name, value);
}

// The HKCR machine side must exist before a write lands there.
LSTATUS WritableSide(CRegKey& key, CHiveKey** side) {
  if (key.root == ERoot::Empty || key.users_root) return ERROR_ACCESS_DENIED;
  // Held while `main` is filled in, so two threads writing through the same handle do not both set
  // its hive, path and id.
  std::lock_guard<std::mutex> guard(key.mutex);
  if (key.main.id == 0) {
    // Only these two roots may have their main side made on demand; under another root, id 0 is
    // reported as a deleted key.
    if (key.root != ERoot::Classes && key.root != ERoot::Machine) return ERROR_KEY_DELETED;
    // HKCR (written through to HKLM\SOFTWARE\Classes) and HKCC (a fresh prefix's hardware profile).
    KeyPath logical = key.path;
    // The view's path is relative to HKCR, so {".txt", "Shell"} becomes {"SOFTWARE", "Classes",
    // ".txt", "Shell"} below HKLM.
    if (key.root == ERoot::Classes) logical.insert(logical.begin(), {u"SOFTWARE", u"Classes"});
    if (LSTATUS status = MapToHive(ERoot::Machine, logical, true, &key.main.hive, &key.main.path);
        status != ERROR_SUCCESS)
      return status;
    // This transaction ends inside this function, before the caller opens its own, so the key made
    // here remains even if the caller's write then fails.
    CHiveTransaction txn(*key.main.hive, true);
    if (txn.Status() != ERROR_SUCCESS) return txn.Status();
    if (LSTATUS status =
            WalkPath(*key.main.hive, key.main.path, true, u"", &key.main.id, nullptr, CNewKeys{true, false, nullptr});
        status != ERROR_SUCCESS)
      return status;
    if (LSTATUS status = txn.Commit(); status != ERROR_SUCCESS) return status;
  }
  *side = &key.main;
  return ERROR_SUCCESS;
}

LSTATUS Close(HKEY handle) {
  if (IsPredefined(handle)) return ERROR_SUCCESS;  // predefined keys stay open
  // The type is checked first, since the handle table also holds other kinds of object, which must
  // not be closed through the registry. RemoveHandle can still fail if another thread closed the
  // handle in between.
  if (!win::LookupHandleAs<CRegKey>(reinterpret_cast<HANDLE>(handle))) return ERROR_INVALID_HANDLE;
  return win::RemoveHandle(reinterpret_cast<HANDLE>(handle)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// The handle table takes over the reference; it is given up again by RegCloseKey through
// RemoveHandle.
HKEY Insert(CRegKeyPtr key) { return reinterpret_cast<HKEY>(win::InsertHandle(std::move(key))); }

// Deletes the key `sub_key` names below `handle` (`tree`: with its subtree).
LSTATUS DeleteKey(HKEY handle, LPCWSTR sub_key, REGSAM sam, bool tree) {
  if (!sub_key) return ERROR_INVALID_PARAMETER;
  CRegKeyPtr base, key;
  if (LSTATUS status = KeyFromHandle(handle, &base); status != ERROR_SUCCESS) return status;
  // Only the 32/64-bit view bits of the caller's `sam` count. The rights are fixed here, so asking
  // for more or fewer does not change what deletion requires.
  REGSAM view = sam & (KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  // Deleting needs DELETE on the key itself, as Windows asks.
  const REGSAM rights = DELETE | (tree ? KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE : 0);
  if (LSTATUS status = OpenRelative(*base, Name(sub_key), view | rights, false, u"", &key, nullptr);
      status != ERROR_SUCCESS)
    return status;
  if (key->users_root || key->root == ERoot::Empty) return ERROR_ACCESS_DENIED;
  // Through HKCR the machine's key goes first; the user's when only it exists.
  CHiveKey& side = key->main.id != 0 ? key->main : key->user;
  CHiveTransaction txn(*side.hive, true);
  if (txn.Status() != ERROR_SUCCESS) return txn.Status();
  LSTATUS status = tree ? side.hive->DeleteTree(side.id) : side.hive->DeleteKey(side.id);
  if (status != ERROR_SUCCESS) return status;
  return txn.Commit();
}

}  // namespace
}  // namespace win::registry

using namespace win::registry;

extern "C" {

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM sam, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    CRegKeyPtr base, opened;
    if (LSTATUS status = KeyFromHandle(key, &base); status != ERROR_SUCCESS) return status;
    // The `false` forbids creation, so a missing key is an error here, and *result is written only
    // on success.
    if (LSTATUS status = OpenRelative(*base, Name(sub_key), sam, false, u"", &opened, nullptr, options);
        status != ERROR_SUCCESS)
      return status;
    *result = Insert(std::move(opened));
    return ERROR_SUCCESS;
  });
}

LSTATUS RegOpenKeyW(HKEY key, LPCWSTR sub_key, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  if (!sub_key || !*sub_key) {  // the same handle, as Windows gives it
    CRegKeyPtr base;
    // The lookup only proves the handle valid. No new handle is made, so closing the result of a
    // non-predefined key closes the caller's original too.
    if (LSTATUS status = KeyFromHandle(key, &base); status != ERROR_SUCCESS) return status;
    *result = key;
    return ERROR_SUCCESS;
  }
  // This older call has no access parameter, so it asks for the most the caller may have.
  return RegOpenKeyExW(key, sub_key, 0, kMaximumAllowed, result);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD /*reserved*/, LPWSTR klass, DWORD options, REGSAM sam,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition) {
  if (!result || !sub_key) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    CRegKeyPtr base, opened;
    if (LSTATUS status = KeyFromHandle(key, &base); status != ERROR_SUCCESS) return status;
    // Opening comes first, so that an existing key needs no KEY_CREATE_SUB_KEY on the base and
    // keeps its class and security.
    LSTATUS status = OpenRelative(*base, Name(sub_key), sam, false, u"", &opened, nullptr, options);
    bool created = false;
    // Only a missing key leads to creation; another failure, such as denied access, is returned as
    // it is.
    if (status == ERROR_FILE_NOT_FOUND) {
      if (!base->Allows(KEY_CREATE_SUB_KEY) && !(options & REG_OPTION_BACKUP_RESTORE)) return ERROR_ACCESS_DENIED;
      // The security asked for applies to a new key only.
      win::security::CDescriptor descriptor;
      const bool given = security && security->lpSecurityDescriptor;
      if (given)
        if (DWORD error = win::security::FromCaller(security->lpSecurityDescriptor, &descriptor);
            error != ERROR_SUCCESS)
          return static_cast<LSTATUS>(error);
      status = OpenRelative(*base, Name(sub_key), sam, true, Name(klass), &opened, &created, options,
                            given ? &descriptor : nullptr);
    }
    if (status != ERROR_SUCCESS) return status;
    // `created` is filled in by the creating call, not assumed from the failed open: the key may
    // have appeared between the two.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = Insert(std::move(opened));
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCreateKeyW(HKEY key, LPCWSTR sub_key, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  // Goes to RegOpenKeyW, which returns the same handle, because RegCreateKeyExW would refuse a
  // null name.
  if (!sub_key || !*sub_key) return RegOpenKeyW(key, sub_key, result);
  return RegCreateKeyExW(key, sub_key, 0, nullptr, REG_OPTION_NON_VOLATILE, kMaximumAllowed, nullptr, result, nullptr);
}

LSTATUS RegCloseKey(HKEY key) {
  return Guarded([&] { return Close(key); });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_size) {
  // A buffer without its size cannot be filled within bounds. A size without a buffer is fine and
  // asks how much is needed.
  if (reserved || (data && !data_size)) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    CRegKeyPtr k;
    if (LSTATUS status = KeyFromHandle(key, &k); status != ERROR_SUCCESS) return status;
    if (!k->Allows(KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    CValue value;
    LSTATUS status = ReadValue(k->user, Name(name), &value);
    // The user's value hides the machine's one of the same name. Only a missing value falls
    // through; another error from the user's side ends the call.
    if (status == ERROR_FILE_NOT_FOUND) status = ReadValue(k->main, Name(name), &value);
    if (status != ERROR_SUCCESS) return status;
    // Set before the data is copied, so the caller learns the type even with ERROR_MORE_DATA.
    if (type) *type = value.type;
    return CopyData(value.data, data, data_size);
  });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD data_size) {
  // Null data with size 0 is allowed and stores an empty value.
  if (!data && data_size) return ERROR_NOACCESS;
  return Guarded([&]() -> LSTATUS {
    CRegKeyPtr k;
    if (LSTATUS status = KeyFromHandle(key, &k); status != ERROR_SUCCESS) return status;
    if (!k->Allows(KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    CHiveKey* side = nullptr;
    // May create the main side, so it has to run before the transaction below, which needs a valid
    // hive and id.
    if (LSTATUS status = WritableSide(*k, &side); status != ERROR_SUCCESS) return status;
    CHiveTransaction txn(*side->hive, true);
    if (txn.Status() != ERROR_SUCCESS) return txn.Status();
    if (LSTATUS status = side->hive->SetValue(side->id, Name(name), type, data, data_size); status != ERROR_SUCCESS)
      return status;
    return txn.Commit();
  });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
  return Guarded([&]() -> LSTATUS {
    CRegKeyPtr k;
    if (LSTATUS status = KeyFromHandle(key, &k); status != ERROR_SUCCESS) return status;
    if (!k->Allows(KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (k->root == ERoot::Empty || k->users_root) return ERROR_FILE_NOT_FOUND;
    for (CHiveKey* side : {&k->main, &k->user}) {  // HKCR: the machine's value first
      if (side->id == 0) continue;
      CHiveTransaction txn(*side->hive, true);
      if (txn.Status() != ERROR_SUCCESS) return txn.Status();
      LSTATUS status = side->hive->DeleteValue(side->id, Name(name));
      // The transaction for this side ends here without a commit, and the next side is tried. At
      // most one value goes per call: if both sides hold the name, the user's stays.
      if (status == ERROR_FILE_NOT_FOUND) continue;
      if (status != ERROR_SUCCESS) return status;
      return txn.Commit();
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key) {
  return Guarded([&] { return DeleteKey(key, sub_key, 0, false); });
}

LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR sub_key, REGSAM sam, DWORD /*reserved*/) {
  return Guarded([&] { return DeleteKey(key, sub_key, sam, false); });
}

LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR sub_key) {
  // A null name becomes an empty one because DeleteKey refuses null.
  return Guarded([&] { return DeleteKey(key, sub_key ? sub_key : u"", 0, true); });
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPWSTR klass,
                      LPDWORD class_size, PFILETIME last_write) {
  if (!name || !name_size || reserved || (klass && !class_size)) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    CRegKeyPtr k;
    if (LSTATUS status = KeyFromHandle(key, &k); status != ERROR_SUCCESS) return status;
    if (!k->Allows(KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    CKeyList keys;
    if (LSTATUS status = CachedSubKeys(*k, &keys); status != ERROR_SUCCESS) return status;
    // Running past the end is how a caller's loop, counting up from 0, learns that it is done.
    if (index >= keys->size()) return ERROR_NO_MORE_ITEMS;
    // A copy, because the time may be replaced below and the cached list must not change with it.
    CKeyInfo info = (*keys)[index];
    if (last_write && !k->users_root && k->root != ERoot::Classes && k->main.id != 0) {
      // The list does not follow the subkeys' own changes: read the time now.
      CHiveTransaction txn(*k->main.hive, false);
      KeyId child = 0;
      // If the transaction or the lookup fails, for instance because the subkey has just gone, the
      // time from the list is kept and the call still succeeds.
      if (txn.Status() == ERROR_SUCCESS && k->main.hive->Child(k->main.id, info.name, &child) == ERROR_SUCCESS) {
        CKeyInfo fresh;
        if (k->main.hive->Info(child, &fresh) == ERROR_SUCCESS) info.last_write = fresh.last_write;
      }
    }
    // Tested before the name is copied, so a short class buffer leaves both buffers and counts
    // alone, and the later copy of the class cannot fail.
    if (klass && info.klass.size() + 1 > *class_size) return ERROR_MORE_DATA;
    if (LSTATUS status = CopyName(info.name, name, name_size); status != ERROR_SUCCESS) return status;
    if (klass)
      CopyName(info.klass, klass, class_size);
    else if (class_size)
      *class_size = static_cast<DWORD>(info.klass.size());
    ToFileTime(info.last_write, last_write);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD data_size) {
  if (!name || !name_size || reserved || (data && !data_size)) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    CRegKeyPtr k;
    if (LSTATUS status = KeyFromHandle(key, &k); status != ERROR_SUCCESS) return status;
    if (!k->Allows(KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    CValueList values;
    if (LSTATUS status = CachedValues(*k, &values); status != ERROR_SUCCESS) return status;
    if (index >= values->size()) return ERROR_NO_MORE_ITEMS;
    const CValue& value = (*values)[index];
    // Name, its length and the type are already written when CopyData reports a short data buffer.
    // A retry must set *name_size again: after "Run" it holds 3, but 4 are needed.
    if (LSTATUS status = CopyName(value.name, name, name_size); status != ERROR_SUCCESS) return status;
    if (type) *type = value.type;
    return CopyData(value.data, data, data_size);
  });
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR klass, LPDWORD class_size, LPDWORD reserved, LPDWORD sub_keys,
                         LPDWORD max_sub_key_len, LPDWORD max_class_len, LPDWORD values, LPDWORD max_value_name_len,
                         LPDWORD max_value_len, LPDWORD security_descriptor_size, PFILETIME last_write) {
  if (reserved || (klass && !class_size)) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    CRegKeyPtr k;
    if (LSTATUS status = KeyFromHandle(key, &k); status != ERROR_SUCCESS) return status;
    CKeyCounts counts;
    CKeyInfo self;
    // These keys lie in one hive, which can count for itself. With id 0 nothing is read and the
    // zero counts stand.
    if (k->root == ERoot::Machine || (k->root == ERoot::Users && !k->users_root)) {
      if (k->main.id != 0) {
        CHiveTransaction txn(*k->main.hive, false);
        if (txn.Status() != ERROR_SUCCESS) return txn.Status();
        if (LSTATUS status = k->main.hive->Counts(k->main.id, &counts); status != ERROR_SUCCESS) return status;
        if (LSTATUS status = k->main.hive->Info(k->main.id, &self); status != ERROR_SUCCESS) return status;
      }
    } else if (k->root != ERoot::Empty) {
      // Other views are counted from their complete lists, since adding up two sides would count a
      // name present on both twice.
      std::vector<CKeyInfo> keys;
      std::vector<CValue> vals;
      if (LSTATUS status = ReadSubKeys(*k, &keys); status != ERROR_SUCCESS) return status;
      if (!k->users_root)
        if (LSTATUS status = ReadValues(*k, &vals); status != ERROR_SUCCESS) return status;
      counts.sub_keys = static_cast<DWORD>(keys.size());
      for (const auto& s : keys) {
        // Lengths are in UTF-16 units without the terminator, so "Run" and "RunOnce" give 7 and
        // the caller adds one for its buffer. The value data length below is in bytes.
        counts.max_sub_key_len = std::max(counts.max_sub_key_len, static_cast<DWORD>(s.name.size()));
        counts.max_class_len = std::max(counts.max_class_len, static_cast<DWORD>(s.klass.size()));
        // The view takes the newest time among its subkeys as its own; its class stays empty.
        self.last_write = std::max(self.last_write, s.last_write);
      }
      counts.values = static_cast<DWORD>(vals.size());
      for (const auto& v : vals) {
        counts.max_value_name_len = std::max(counts.max_value_name_len, static_cast<DWORD>(v.name.size()));
        counts.max_value_len = std::max(counts.max_value_len, static_cast<DWORD>(v.data.size()));
      }
    }
    // Comes before the other outputs, so on ERROR_MORE_DATA only *class_size has been changed.
    if (klass && self.klass.size() + 1 > *class_size) {
      *class_size = static_cast<DWORD>(self.klass.size());
      return ERROR_MORE_DATA;
    }
    if (klass)
      CopyName(self.klass, klass, class_size);
    else if (class_size)
      *class_size = static_cast<DWORD>(self.klass.size());
    if (sub_keys) *sub_keys = counts.sub_keys;
    if (max_sub_key_len) *max_sub_key_len = counts.max_sub_key_len;
    if (max_class_len) *max_class_len = counts.max_class_len;
    if (values) *values = counts.values;
    if (max_value_name_len) *max_value_name_len = counts.max_value_name_len;
    if (max_value_len) *max_value_len = counts.max_value_len;
    if (security_descriptor_size) {
      std::vector<BYTE> bytes;
      // The size is worked out as far as possible: without a side, or when the hive cannot be
      // read, `bytes` stays empty and the lower bound of 20 is reported instead of an error.
      if (const CHiveKey* side = SecuritySide(*k)) {
        CHiveTransaction txn(*side->hive, false);
        if (txn.Status() == ERROR_SUCCESS) side->hive->Security(side->id, &bytes);
      }
      *security_descriptor_size = static_cast<DWORD>(std::max<std::size_t>(bytes.size(), 20));
    }
    ToFileTime(self.last_write, last_write);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegFlushKey(HKEY key) {
  // Every change is committed when its call returns; flushing also folds the
  // hive's log into its file and empties it, so that the bytes a change
  // replaced (a secret moved out of a value every account reads) are gone
  // from both files once no reader holds them.
  return Guarded([&]() -> LSTATUS {
    CRegKeyPtr k;
    if (const LSTATUS status = KeyFromHandle(key, &k); status != ERROR_SUCCESS) return status;
    // The hives are copied under the mutex because WritableSide may be setting `main` at that
    // moment. The shared pointers keep them alive while the checkpoints run with the mutex
    // released.
    std::shared_ptr<CHive> hives[2];
    {
      std::lock_guard<std::mutex> guard(k->mutex);
      hives[0] = k->main.hive;
      hives[1] = k->user.hive;
    }
    for (const auto& hive : hives)
      if (hive) hive->Checkpoint();
    return ERROR_SUCCESS;
  });
}

}  // extern "C"
