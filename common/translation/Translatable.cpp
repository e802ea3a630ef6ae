// CTranslatable: lookups in the object's context.
#include "common/translation/Translatable.h"

#include "common/translation/TranslationTable.h"

std::u16string CTranslatable::Translate(std::string_view source, std::string_view /*comment*/) const {
  return TranslateToWString(GetTranslator(), source, m_context);
}
