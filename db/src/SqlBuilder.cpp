// CSqlBuilder: numbered tags in a statement template replaced by value texts
// in one pass over the template, so a value that contains tag-like text
// ("%2%") goes into the statement as it is.
#include "kvdb/SqlBuilder.h"

#include <charconv>
#include <cstdint>
#include <set>

#include "win/errors.h"

namespace kvdb {

namespace {

constexpr std::uint32_t kInvalidArg = static_cast<std::uint32_t>(E_INVALIDARG);

std::u16string AsciiToWide(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::u16string TagText(int tag) { return u"%" + AsciiToWide(std::to_string(tag)) + u"%"; }

// The tag written at `pos` ('%', an optional '-', decimal digits without a
// leading zero, '%'): its number and length. False for anything else.
bool ParseTagAt(const std::u16string& text, std::size_t pos, int& tag, std::size_t& length) {
  std::size_t i = pos + 1;
  const bool negative = i < text.size() && text[i] == u'-';
  if (negative) ++i;
  const std::size_t digits_begin = i;
  std::int64_t number = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && i - digits_begin < 10) {
    number = number * 10 + (text[i] - u'0');
    ++i;
  }
  const std::size_t digit_count = i - digits_begin;
  if (digit_count == 0 || i >= text.size() || text[i] != u'%') return false;
  if (digit_count > 1 && text[digits_begin] == u'0') return false;  // "%01%" is not "%1%"
  if (negative) number = -number;
  if (number < INT32_MIN || number > INT32_MAX || (negative && number == 0)) return false;
  tag = static_cast<int>(number);
  length = i + 1 - pos;
  return true;
}

}  // namespace

CSqlBuilder::CSqlBuilder(const std::u16string& sql_template) : m_template(sql_template), m_tagCount(0) {
  while (m_template.find(TagText(m_tagCount + 1)) != std::u16string::npos) ++m_tagCount;
}

CSqlBuilder::~CSqlBuilder() = default;

void CSqlBuilder::Start() { m_values.clear(); }

void CSqlBuilder::SetParam(int tag, int value) { m_values[tag] = AsciiToWide(std::to_string(value)); }

void CSqlBuilder::SetParam(int tag, unsigned int value) { SetParam(tag, static_cast<int>(value)); }

void CSqlBuilder::SetParam(int tag, double value) {
  // printf's "%.18g", independent of the process's locale (a decimal comma
  // would break the statement).
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 18);
  m_values[tag] = AsciiToWide(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

void CSqlBuilder::SetParam(int tag, const std::u16string& value) {
  std::u16string quoted = u"'";
  for (char16_t c : value) {
    if (c == u'\'') quoted += u'\'';
    quoted += c;
  }
  quoted += u'\'';
  m_values[tag] = std::move(quoted);
}

std::u16string CSqlBuilder::CreateSql() const {
  std::u16string sql;
  sql.reserve(m_template.size());
  std::set<int> placed;
  std::set<int> left_in_text;  // counted tags that stay in the statement
  for (std::size_t pos = 0; pos < m_template.size();) {
    int tag = 0;
    std::size_t length = 0;
    if (m_template[pos] == u'%' && ParseTagAt(m_template, pos, tag, length)) {
      // Each value takes the first occurrence of its tag.
      const auto value = m_values.find(tag);
      if (value != m_values.end() && placed.insert(tag).second) {
        sql += value->second;
        pos += length;
        continue;
      }
      if (tag >= 1 && tag <= m_tagCount) left_in_text.insert(tag);
    }
    sql += m_template[pos];
    ++pos;
  }
  for (const auto& [tag, value] : m_values)
    if (!placed.count(tag)) throw CDbError(kInvalidArg, u"Tag " + TagText(tag) + u" not found");
  if (!left_in_text.empty()) throw CDbError(kInvalidArg, u"Tag " + TagText(*left_in_text.begin()) + u" not defined");
  return sql;
}

}  // namespace kvdb
