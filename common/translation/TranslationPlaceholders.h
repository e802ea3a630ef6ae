// Whether a translated text keeps the placeholders of its source text.
//
// Source texts come in two kinds. Texts filled with FormatArg carry numbered
// placeholders ("%1", "%2" ...); their translation must use the same set of
// numbers (in any order, as languages order words differently). Texts used
// as printf formats ("Moving in %s") carry conversions; their translation
// must hold the same conversions in the same order and no other "%" than
// "%%". A translation that fails the test is not used: the source text is
// shown instead, so a translation file can never make a format read
// arguments that the caller did not pass.
#pragma once

#include <string_view>

bool TranslationPlaceholdersMatch(std::u16string_view source, std::u16string_view translation);
