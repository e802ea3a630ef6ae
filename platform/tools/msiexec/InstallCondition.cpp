// A small recursive-descent reader of sequence conditions (see
// InstallCondition.h). Each NOT and each parenthesis nests the reader one
// call deeper: a condition nested beyond kMaxDepth is refused rather than
// read to the end of the stack.
#include "platform/tools/msiexec/InstallCondition.h"

#include <strings.h>
#include <cctype>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace {

constexpr int kMaxDepth = 200;

struct Value {
  std::string text;
  bool quoted = false;
};

class CConditionReader {
 public:
  CConditionReader(const std::string& text, const std::function<std::string(const std::string&)>& property)
      : m_text(text), m_property(property) {}

  bool Read() {
    bool result = Or();
    Skip();
    if (m_at != m_text.size()) throw std::runtime_error("trailing text");
    return result;
  }

 private:
  // One level deeper for its scope; too deep throws.
  class CNesting {
   public:
    explicit CNesting(int& depth) : m_depth(depth) {
      if (++m_depth > kMaxDepth) throw std::runtime_error("nested too deep");
    }
    ~CNesting() { --m_depth; }
    CNesting(const CNesting&) = delete;
    CNesting& operator=(const CNesting&) = delete;

   private:
    int& m_depth;
  };

  void Skip() {
    while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at]))) ++m_at;
  }
  bool Word(const char* word) {
    Skip();
    const std::size_t length = std::strlen(word);
    if (m_text.size() - m_at < length || strncasecmp(m_text.c_str() + m_at, word, length) != 0) return false;
    const std::size_t end = m_at + length;
    if (end < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[end])) || m_text[end] == '_'))
      return false;
    m_at = end;
    return true;
  }
  bool Or() {
    bool value = And();
    while (Word("OR")) value = And() || value;
    return value;
  }
  bool And() {
    bool value = Not();
    while (Word("AND")) value = Not() && value;
    return value;
  }
  bool Not() {
    if (Word("NOT")) {
      CNesting nesting(m_depth);
      return !Not();
    }
    return Comparison();
  }
  bool Comparison() {
    Skip();
    if (m_at < m_text.size() && m_text[m_at] == '(') {
      ++m_at;
      CNesting nesting(m_depth);
      bool value = Or();
      Skip();
      if (m_at >= m_text.size() || m_text[m_at] != ')') throw std::runtime_error("missing )");
      ++m_at;
      return value;
    }
    Value left = Operand();
    Skip();
    static const char* const kOperators[] = {"~=", "<>", "<=", ">=", "=", "<", ">"};
    for (const char* op : kOperators) {
      if (m_text.compare(m_at, std::strlen(op), op) != 0) continue;
      m_at += std::strlen(op);
      return Compare(left, op, Operand());
    }
    return !left.text.empty() && left.text != "0";
  }
  Value Operand() {
    Skip();
    if (m_at >= m_text.size()) throw std::runtime_error("missing operand");
    if (m_text[m_at] == '"') {
      const std::size_t end = m_text.find('"', m_at + 1);
      if (end == std::string::npos) throw std::runtime_error("open text");
      Value v{m_text.substr(m_at + 1, end - m_at - 1), true};
      m_at = end + 1;
      return v;
    }
    std::size_t start = m_at;
    if (m_text[m_at] == '$') ++m_at;  // a component's action state
    while (m_at < m_text.size() &&
           (std::isalnum(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '_' || m_text[m_at] == '.'))
      ++m_at;
    if (start == m_at) throw std::runtime_error("bad operand");
    const std::string word = m_text.substr(start, m_at - start);
    if (std::isdigit(static_cast<unsigned char>(word[0]))) return Value{word, true};
    return Value{m_property(word), false};
  }
  static std::optional<long long> Number(const std::string& text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    for (char c : text)
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return std::stoll(text);
  }
  static bool Compare(const Value& left, const std::string& op, const Value& right) {
    if (op == "~=") return strcasecmp(left.text.c_str(), right.text.c_str()) == 0;
    auto a = Number(left.text), b = Number(right.text);
    int order = (a && b) ? (*a < *b ? -1 : *a > *b ? 1 : 0) : left.text.compare(right.text);
    if (op == "=") return order == 0;
    if (op == "<>") return order != 0;
    if (op == "<") return order < 0;
    if (op == ">") return order > 0;
    if (op == "<=") return order <= 0;
    return order >= 0;
  }

  const std::string& m_text;
  const std::function<std::string(const std::string&)>& m_property;
  std::size_t m_at = 0;
  int m_depth = 0;
};

}  // namespace

std::optional<bool> EvaluateCondition(const std::string& condition,
                                      const std::function<std::string(const std::string&)>& property) {
  if (condition.find_first_not_of(" \t") == std::string::npos) return true;
  try {
    return CConditionReader(condition, property).Read();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
