// The tool servers' translation (see ToolTranslation.h).
#include "common/toolframe/ToolTranslation.h"

#include "common/toolframe/ToolServer.h"
#include "common/toolframe/ToolServerModule.h"
#include "win/core.h"

// Skips English users by primary language, so 0x0409 and 0x0809 both reduce to 9, and otherwise
// fills the shared translator from the file located through this library's handle.
HRESULT LoadToolServerTranslation(LANGID user_language) {
  if (PRIMARYLANGID(user_language) == LANG_ENGLISH) return S_FALSE;
  return LoadTranslationFile(GetTranslator(), TranslationFilePath(ToolServerModuleHandle()));
}

CToolTranslatable::CToolTranslatable() : CTranslatable(ToolServer().translation_context) {}
