// CreateNewIdentity: the text key of a new row, from the system's UUID
// generator.
#include "kvdb/SqlBuilder.h"
#include "win/core.h"

namespace kvdb {

std::u16string CreateNewIdentity() {
  UUID uuid{};
  const RPC_STATUS created = UuidCreate(&uuid);
  // A locally unique UUID serves as well: the keys only have to differ.
  if (created != RPC_S_OK && created != RPC_S_UUID_LOCAL_ONLY) return std::u16string();
  RPC_WSTR text = nullptr;
  if (UuidToStringW(&uuid, &text) != RPC_S_OK || !text) return std::u16string();
  std::u16string identity(text);
  RpcStringFreeW(&text);
  for (char16_t& c : identity)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return identity;
}

}  // namespace kvdb
