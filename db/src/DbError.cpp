// CDbError: code and description of a failed database operation.
#include "kvdb/DbError.h"

namespace kvdb {

CDbError::CDbError(std::uint32_t code, const std::u16string& description) : code_(code), description_(description) {}
CDbError::CDbError(const CDbError& other) = default;
CDbError& CDbError::operator=(const CDbError& other) = default;
CDbError::~CDbError() = default;

std::uint32_t CDbError::Error() const { return code_; }
const std::u16string& CDbError::Description() const { return description_; }

}  // namespace kvdb
