// CTranslatable: lookups in the object's context.
#include "Translatable.h"

#include "TranslationTable.h"

std::u16string CTranslatable::Translate(std::string_view source, std::string_view /*comment*/) const {
  return TranslateToWString(GetTranslator(), source, m_context);
}
