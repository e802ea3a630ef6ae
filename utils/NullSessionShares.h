// The server service's null-session share list (the REG_MULTI_SZ
// "NullSessionShares" under LanmanServer\Parameters of a computer) and the
// library's record of the shares it added there: NullSessionShareStore,
// kept as the REG_BINARY "NullSessionShares" under the product key of the
// computer the browser runs on.
//
// Record layout (u32 little-endian): computer count; per computer in
// ascending name order: name length L (UTF-16 bytes + 2 for the NUL; 0 for
// the empty name), the name, share count, then each share in ascending
// order encoded as the name is.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "win/types.h"

namespace nq2utils {

class NullSessionShareStore {
 public:
  using Shares = std::set<std::u16string>;

  // Reads the record: a missing or unreadable value is an empty store; the
  // product key missing gives its mapped error; a record that ends inside
  // a text gives E_FAIL.
  HRESULT Load();
  // Writes the record (the product key must exist).
  HRESULT Save() const;

  // The record's bytes, and their reading (E_FAIL for a damaged record).
  std::vector<BYTE> Serialize() const;
  HRESULT Parse(const std::vector<BYTE>& bytes);

  std::map<std::u16string, Shares>& Computers() { return m_computers; }

 private:
  std::map<std::u16string, Shares> m_computers;  // std::u16string orders by code unit
};

// Adds the share to (create) or removes it from the server list of
// `computer` (the local computer when `local`), and the store with it.
// S_OK also when there was nothing to do; a Win32 error as its HRESULT.
HRESULT ChangeNullSessionShareList(const std::u16string& computer, const std::u16string& share, bool local,
                                   bool create);

}  // namespace nq2utils
