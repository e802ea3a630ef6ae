// CTranslatable: the mix-in that gives an object its translation context.
// Every user-visible text is written in the source as English and looked up
// with (text, context) in the process-wide translation table; the engine's
// objects use the context "Nq2Engine", the agent's "Nq2Agent".
#pragma once

#include <string>
#include <string_view>

class CTranslatable {
 public:
  explicit CTranslatable(const std::string& context) : m_context(context) {}
  virtual ~CTranslatable() = default;

  // The translation of the source text (8-bit ANSI) in this object's context.
  // The comment is for translators and takes no part in the lookup.
  std::u16string Translate(std::string_view source, std::string_view comment = {}) const;
  const std::string& Context() const { return m_context; }

 private:
  const std::string m_context;  // never changes, so read without a lock
};

// The translation of `source` in the object's context; the suite's windows
// and objects call this one lookup.
inline std::u16string TranslateString(const CTranslatable& object, std::string_view source,
                                      std::string_view comment = {}) {
  return object.Translate(source, comment);
}
