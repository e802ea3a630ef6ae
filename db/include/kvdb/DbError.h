// CDbError: the one error type of the database access library. Every
// operation of the library reports failure by throwing it; nothing returns
// an error code. A failure never carries the code 0, which callers read as
// success.
#pragma once

#include <cstdint>
#include <string>

#include "kvdb/Export.h"

namespace kvdb {

class KVDB_EXPORT CDbError {
 public:
  CDbError(std::uint32_t code, const std::u16string& description);
  CDbError(const CDbError& other);
  CDbError& operator=(const CDbError& other);
  ~CDbError();

  // The code: a SQLite result code for database failures, 1460 for the
  // writer lock, 0x80070057 for SQL builder errors.
  std::uint32_t Error() const;
  const std::u16string& Description() const;

 private:
  std::uint32_t m_code;
  std::u16string m_description;
};

}  // namespace kvdb
