// The table of back ends. SQLite database files are always available; the
// ADO back end needs the COM runtime's data objects and adds its row
// ({u"ADO", OpenAdoDbConnection}) where it is built.
#include "db/src/DbBackEnds.h"

#include <array>

#include "db/src/AdoDbConnection.h"

namespace kvdb {

namespace {

constexpr std::array kBackEnds = {
    DbBackEnd{u"SQLITE", &OpenSqliteDbConnection},
    DbBackEnd{u"ADO", &OpenAdoDbConnection},
};

char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

}  // namespace

const DbBackEnd* FindDbBackEnd(std::u16string_view prefix) {
  for (const DbBackEnd& back_end : kBackEnds)
    if (EqualsIgnoringAsciiCase(prefix, back_end.prefix)) return &back_end;
  return nullptr;
}

}  // namespace kvdb
