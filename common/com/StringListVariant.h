// Lists of texts in and out of VARIANTs holding one-dimensional arrays of
// BSTR, as the engine's drive objects and their clients pass them.
#pragma once

#include <string>
#include <vector>

#include "win/com.h"
#include "win/oleauto.h"

// The element count of a one-dimensional array and its lower bound, 0
// when it has none. Loops run on the count, never up to the upper bound.
ULONG ArrayElementCount(SAFEARRAY* array, LONG* lower);

// The list is emptied first; only a VARIANT of an array of strings fills it.
bool VariantToStringList(const VARIANT& variant, std::vector<std::u16string>& list);
// A one-dimensional array of strings in list order, lower bound 0.
HRESULT StringListToVariant(const std::vector<std::u16string>& list, VARIANT* variant);
