// CSqlBuilder: SQL statements made from a fixed template with numbered tags
// (%1%, %2% ... %10% ...) and values written in the one form every component
// stores: texts single-quoted with inner quotes doubled, integers in decimal,
// doubles with 18 significant digits. CreateNewIdentity makes the text keys
// of new rows.
#pragma once

#include <map>
#include <string>

#include "kvdb/DbError.h"
#include "kvdb/Export.h"

namespace kvdb {

class KVDB_EXPORT CSqlBuilder {
 public:
  explicit CSqlBuilder(const std::u16string& sql_template);
  ~CSqlBuilder();

  // Removes every value; the template stays.
  void Start();
  void SetParam(int tag, int value);
  // Written as the signed 32-bit number of the same bits.
  void SetParam(int tag, unsigned int value);
  void SetParam(int tag, double value);
  void SetParam(int tag, const std::u16string& value);

  // The statement: each value in place of its tag in the template. Values
  // are inserted as they are, never searched for tags. Throws CDbError
  // 0x80070057 "Tag %n% not found" for a value whose tag the template lacks,
  // "Tag %n% not defined" for a counted tag left in the text.
  std::u16string CreateSql() const;

 private:
  std::u16string m_template;
  int m_tagCount;  // largest n such that %1% ... %n% all occur
  std::map<int, std::u16string> m_values;
};

// A new row identity: 36 characters, the 8-4-4-4-12 form of a new UUID,
// lower case, no braces. Empty when the UUID cannot be written as text.
KVDB_EXPORT std::u16string CreateNewIdentity();

}  // namespace kvdb
