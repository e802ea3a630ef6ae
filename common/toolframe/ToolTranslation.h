// The tool servers' translation: each server reads, when it is loaded and
// only for a user whose language is not English, the translation file
// beside its library ("<library name>.translation"); no environment
// variable points elsewhere. Its tools look texts up with the server's
// context ("Nq2State", "Nq2Cleaner") through CTranslatable.
#pragma once

#include "common/translation/Translatable.h"
#include "common/translation/TranslationTable.h"
#include "win/types.h"

// S_FALSE for an English user (primary language 9, any sub-language), else
// the result of loading the file; the server goes on with whatever loaded.
HRESULT LoadToolServerTranslation(LANGID user_language);

// The mix-in of every tool class: CTranslatable with the server's context.
class CToolTranslatable : public CTranslatable {
 public:
  CToolTranslatable();
};
