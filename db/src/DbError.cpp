// CDbError: code and description of a failed database operation.
#include "kvdb/DbError.h"

namespace kvdb {

CDbError::CDbError(std::uint32_t code, const std::u16string& description) : m_code(code), m_description(description) {}
CDbError::CDbError(const CDbError& other) = default;
CDbError& CDbError::operator=(const CDbError& other) = default;
CDbError::~CDbError() = default;

std::uint32_t CDbError::Error() const { return m_code; }
const std::u16string& CDbError::Description() const { return m_description; }

}  // namespace kvdb
