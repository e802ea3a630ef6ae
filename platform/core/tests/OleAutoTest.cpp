// BSTR layout, VARIANT coercion and SAFEARRAY ownership.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "win/errors.h"
#include "win/oleauto.h"

namespace {

// A counted object to watch AddRef/Release from the automation types.
class Counted final : public IUnknown {
 public:
  // Follows the COM rule: success hands out a counted reference, and a refusal sets the caller's
  // pointer to null.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Reaching zero deletes nothing, so the object can live on the stack and its count can be read
  // after the references are gone.
  ULONG Release() override { return --refs; }
  // Starts at 1 for the test's own reference; what the automation types hold comes on top, and a
  // test ends by checking that 1 is left.
  std::atomic<ULONG> refs{1};
};

// Takes the length from the BSTR, not from the first NUL, so embedded NULs survive. A null BSTR
// has length 0 and gives an empty string.
std::u16string Text(BSTR b) { return std::u16string(b ? b : u"", SysStringLen(b)); }

// The string belongs to the VARIANT returned, so the caller has to clear it or convert it in
// place.
VARIANT Bstr(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

}  // namespace

TEST(Bstr, LengthPrefixAndTerminatorAreLaidOutAsOnWindows) {
  BSTR b = SysAllocString(u"abc");
  ASSERT_NE(b, nullptr);
  DWORD prefix;
  // The length sits in the 4 bytes before the first character and counts bytes without the
  // terminator: 3 characters of 2 bytes are 6.
  std::memcpy(&prefix, reinterpret_cast<const char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 6u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);

  // Raw bytes with an odd length keep their length and still end in NUL.
  BSTR raw = SysAllocStringByteLen("\x01\x02\x03", 3);
  EXPECT_EQ(SysStringByteLen(raw), 3u);
  // The character length is the byte length halved and rounded down: 3 / 2 = 1.
  EXPECT_EQ(SysStringLen(raw), 1u);
  // Five bytes are compared: the 3 stored ones and the 2-byte NUL, which here starts at an odd
  // offset.
  EXPECT_EQ(std::memcmp(raw, "\x01\x02\x03\x00\x00", 5), 0);

  // Embedded NULs count; a null BSTR is the empty string.
  BSTR nul = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(nul), 3u);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);

  // Reallocation may take text from the string being replaced.
  ASSERT_TRUE(SysReAllocStringLen(&b, b + 1, 2));
  EXPECT_EQ(Text(b), u"bc");
  ASSERT_TRUE(SysReAllocString(&b, u"longer text"));
  EXPECT_EQ(Text(b), u"longer text");
  // With no source text there is room for 4 characters whose content is not set, so the test looks
  // at the length and the terminator and leaves the characters unread.
  BSTR uninitialised = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(SysStringLen(uninitialised), 4u);
  EXPECT_EQ(uninitialised[4], 0);

  SysFreeString(b);
  SysFreeString(raw);
  SysFreeString(nul);
  SysFreeString(uninitialised);
  SysFreeString(nullptr);
}

// TextOf keeps a BSTR's whole text, embedded NULs and what follows them
// included; TextUpToNul is the rule of formats that end a text there.
TEST(Bstr, TextOfKeepsEmbeddedNulsAndTextUpToNulCutsThere) {
  // Rows with a NUL inside give their length explicitly; built from the literal alone, the string
  // would stop at the first NUL and the case would test nothing.
  const struct {
    std::u16string stored;
    std::u16string up_to_nul;
  } cases[] = {
      {std::u16string(u"ab\0cd", 5), u"ab"},
      {std::u16string(u"\0tail", 5), u""},
      {std::u16string(u"end\0", 4), u"end"},
      {u"plain", u"plain"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    BSTR text = SysAllocStringLen(c.stored.data(), static_cast<UINT>(c.stored.size()));
    EXPECT_EQ(win::TextOf(text), c.stored);
    EXPECT_EQ(win::TextUpToNul(text), c.up_to_nul);
    SysFreeString(text);
  }
  EXPECT_EQ(win::TextOf(nullptr), u"");
  EXPECT_EQ(win::TextUpToNul(nullptr), u"");
}

TEST(Variant, ChangeTypeTable) {
  // One conversion. from_type decides which source field counts: from_text for VT_BSTR, from_real
  // for VT_R8 and VT_DATE, from_int otherwise. On success the result is compared with to_text for
  // VT_BSTR and with to_int for the number types and VT_BOOL; to_int and to_text mean nothing in a
  // row that expects an error.
  struct Case {
    VARTYPE from_type;
    // Signed even for unsigned sources: -1 with VT_UI8 has the bits of 18446744073709551615.
    int64_t from_int;
    double from_real;
    const char16_t* from_text;
    VARTYPE to;
    HRESULT expected;
    int64_t to_int;
    const char16_t* to_text;
  } cases[] = {
      {VT_UI8, 42, 0, nullptr, VT_I4, S_OK, 42, nullptr},
      {VT_UI8, 0x80000000ll, 0, nullptr, VT_I4, DISP_E_OVERFLOW, 0, nullptr},
      {VT_R8, 0, 2.5, nullptr, VT_I4, S_OK, 2, nullptr},  // half to even
      {VT_R8, 0, 3.5, nullptr, VT_I4, S_OK, 4, nullptr},
      {VT_R8, 0, -2.5, nullptr, VT_I4, S_OK, -2, nullptr},
      {VT_R8, 0, 1.0e10, nullptr, VT_I4, DISP_E_OVERFLOW, 0, nullptr},
      {VT_R8, 0, NAN, nullptr, VT_I4, DISP_E_OVERFLOW, 0, nullptr},
      {VT_I4, -1, 0, nullptr, VT_UI4, DISP_E_OVERFLOW, 0, nullptr},
      {VT_I4, 300, 0, nullptr, VT_UI1, DISP_E_OVERFLOW, 0, nullptr},
      {VT_I4, 255, 0, nullptr, VT_UI1, S_OK, 255, nullptr},
      {VT_I4, -32768, 0, nullptr, VT_I2, S_OK, -32768, nullptr},
      {VT_I4, 40000, 0, nullptr, VT_I2, DISP_E_OVERFLOW, 0, nullptr},
      {VT_BSTR, 0, 0, u" 123 ", VT_I4, S_OK, 123, nullptr},
      {VT_BSTR, 0, 0, u"-7", VT_I8, S_OK, -7, nullptr},
      {VT_BSTR, 0, 0, u"18446744073709551615", VT_UI8, S_OK, -1, nullptr},
      {VT_BSTR, 0, 0, u"1.5e3", VT_I4, S_OK, 1500, nullptr},
      {VT_BSTR, 0, 0, u"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
      {VT_BSTR, 0, 0, u"", VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
      {VT_BSTR, 0, 0, u"99999999999", VT_I4, DISP_E_OVERFLOW, 0, nullptr},
      {VT_BSTR, 0, 0, u"true", VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
      {VT_BSTR, 0, 0, u"False", VT_BOOL, S_OK, VARIANT_FALSE, nullptr},
      {VT_BSTR, 0, 0, u"2", VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
      {VT_BSTR, 0, 0, u"maybe", VT_BOOL, DISP_E_TYPEMISMATCH, 0, nullptr},
      {VT_BOOL, VARIANT_TRUE, 0, nullptr, VT_I4, S_OK, -1, nullptr},
      {VT_BOOL, VARIANT_FALSE, 0, nullptr, VT_I4, S_OK, 0, nullptr},
      {VT_I4, 5, 0, nullptr, VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
      {VT_BOOL, VARIANT_TRUE, 0, nullptr, VT_BSTR, S_OK, 0, u"True"},
      {VT_BOOL, VARIANT_FALSE, 0, nullptr, VT_BSTR, S_OK, 0, u"False"},
      {VT_I4, -42, 0, nullptr, VT_BSTR, S_OK, 0, u"-42"},
      {VT_UI8, -1, 0, nullptr, VT_BSTR, S_OK, 0, u"18446744073709551615"},
      {VT_R8, 0, 1.5, nullptr, VT_BSTR, S_OK, 0, u"1.5"},
      {VT_R8, 0, 0.1, nullptr, VT_BSTR, S_OK, 0, u"0.1"},
      {VT_R8, 0, 1e20, nullptr, VT_BSTR, S_OK, 0, u"1E+20"},
      {VT_DATE, 0, 34000.0, nullptr, VT_BSTR, S_OK, 0, u"1/31/1993"},
      {VT_DATE, 0, 34000.75, nullptr, VT_BSTR, S_OK, 0, u"1/31/1993 6:00:00 PM"},
      {VT_BSTR, 0, 0, u"1993-01-31 18:00:00", VT_DATE, S_OK, 0, nullptr},
      {VT_BSTR, 0, 0, u"1/31/1993 6:00 PM", VT_DATE, S_OK, 0, nullptr},
      {VT_R8, 0, 3e6, nullptr, VT_DATE, DISP_E_OVERFLOW, 0, nullptr},
      {VT_EMPTY, 0, 0, nullptr, VT_I4, S_OK, 0, nullptr},
      {VT_EMPTY, 0, 0, nullptr, VT_BSTR, S_OK, 0, u""},
      {VT_NULL, 0, 0, nullptr, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since every row runs through the same checks.
    SCOPED_TRACE(testing::Message() << "from " << c.from_type << " to " << c.to << " int " << c.from_int << " real "
                                    << c.from_real);
    VARIANT source;
    VariantInit(&source);
    source.vt = c.from_type;
    if (c.from_type == VT_BSTR) {
      source.bstrVal = SysAllocString(c.from_text);
    } else if (c.from_type == VT_R8 || c.from_type == VT_DATE) {
      source.dblVal = c.from_real;
    } else if (c.from_type == VT_BOOL) {
      source.boolVal = static_cast<VARIANT_BOOL>(c.from_int);
    } else {
      // Sets the widest member for all remaining types. The narrower ones share its low bytes on a
      // little-endian machine, so -42 stored here reads as -42 through lVal.
      source.llVal = c.from_int;
    }
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(VariantChangeType(&result, &source, 0, c.to), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(result.vt, c.to);
      switch (c.to) {
        case VT_I4:
          EXPECT_EQ(result.lVal, c.to_int);
          break;
        case VT_I2:
          EXPECT_EQ(result.iVal, c.to_int);
          break;
        case VT_UI1:
          EXPECT_EQ(result.bVal, c.to_int);
          break;
        case VT_I8:
        case VT_UI8:
          // The unsigned result is compared by its bits, so 18446744073709551615 matches the -1 in
          // its row.
          EXPECT_EQ(result.llVal, c.to_int);
          break;
        case VT_BOOL:
          // A true result is -1 whatever the source was: 5 and the text "2" both become
          // VARIANT_TRUE.
          EXPECT_EQ(result.boolVal, c.to_int);
          break;
        case VT_BSTR:
          EXPECT_EQ(Text(result.bstrVal), c.to_text);
          break;
        case VT_DATE:
          // Both rows that succeed here name the same moment, 31 January 1993 at 18:00: day 34000
          // plus 18 / 24 = 0.75. A row with another date needs an expected value of its own.
          EXPECT_DOUBLE_EQ(result.date, 34000.75);
          break;
        default:
          break;
      }
    } else {
      // After a refusal the target is still empty, so the caller gets no half-converted value.
      EXPECT_EQ(result.vt, VT_EMPTY);
    }
    VariantClear(&result);
    VariantClear(&source);
  }
}

TEST(Variant, ChangeTypeInPlaceAndCopyOwnership) {
  VARIANT v = Bstr(u"17");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // source freed, result kept
  // A number owns nothing, so v needs no VariantClear from here on.
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 17);

  Counted object;
  VARIANT u;
  VariantInit(&u);
  u.vt = VT_UNKNOWN;
  u.punkVal = &object;
  // The reference that u holds, given back by VariantClear(&u) below; without it the count would
  // end one too low.
  object.AddRef();
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &u), S_OK);
  // One each for the test, u and copy.
  EXPECT_EQ(object.refs, 3u);
  VARIANT s = Bstr(u"deep");
  ASSERT_EQ(VariantCopy(&copy, &s), S_OK);  // clears the old content first
  EXPECT_EQ(object.refs, 2u);
  // Two separate strings, so clearing both VARIANTs below frees each one once.
  EXPECT_NE(copy.bstrVal, s.bstrVal);
  EXPECT_EQ(Text(copy.bstrVal), u"deep");
  // An object is not turned into text. Between this refusal and the clearing of u its reference
  // must go exactly once for the count to end at 1.
  EXPECT_EQ(VariantChangeType(&u, &u, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  VariantClear(&copy);
  VariantClear(&s);
  VariantClear(&u);
  EXPECT_EQ(object.refs, 1u);

  VARIANT bad;
  VariantInit(&bad);
  // A type the call does not know: it reports this instead of passing the value off as plain data.
  bad.vt = 0x7F;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

TEST(SafeArray, BoundsWhoseUpperEndWrapsAreRefused) {
  constexpr LONG kMin = std::numeric_limits<LONG>::min();
  constexpr LONG kMax = std::numeric_limits<LONG>::max();
  struct Case {
    LONG lower;
    ULONG count;
    bool made;
  };
  // The upper end is lower + count - 1, and lower + count has to fit in a LONG as well. So kMax
  // with 1 element is refused although its upper end would be kMax itself, and kMax - 1 with 1 is
  // made. -5 + 0x80000004 is exactly kMax and passes; 0 + 0x80000000 is one too many. kMin with 0
  // elements would end below the smallest LONG.
  for (const Case& c : {Case{kMin, 0, false}, Case{kMin, 1, true}, Case{kMax, 1, false}, Case{kMax - 1, 1, true},
                        Case{0, 0x80000000u, false}, Case{-5, 0x80000004u, true}}) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, c.lower, c.count);
    EXPECT_EQ(array != nullptr, c.made) << c.lower << " + " << c.count;
    if (!array) continue;
    LONG lower = 0, upper = 0;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    // Widened before subtracting, because the count may exceed a LONG: 2147483646 - (-5) + 1 =
    // 2147483652, which is 0x80000004.
    EXPECT_EQ(static_cast<int64_t>(upper) - lower + 1, c.count);
    SafeArrayDestroy(array);
  }
}

TEST(SafeArray, DeepCopyAndDestroyOwnTheirElements) {
  SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 3);
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(strings->cbElements, sizeof(BSTR));
  EXPECT_TRUE(strings->fFeatures & FADF_BSTR);
  const char16_t* texts[] = {u"one", u"two", u"three"};
  for (LONG i = 0; i < 3; ++i) {
    BSTR b = SysAllocString(texts[i]);
    // A BSTR is passed as the pointer itself, as interfaces are below, while numbers and VARIANTs
    // are passed by address.
    ASSERT_EQ(SafeArrayPutElement(strings, &i, b), S_OK);
    SysFreeString(b);  // the array keeps its own copy
  }
  // Three elements from 0 end at index 2, so 3 is the first one outside.
  LONG bad = 3;
  BSTR out = nullptr;
  EXPECT_EQ(SafeArrayGetElement(strings, &bad, &out), DISP_E_BADINDEX);
  VARTYPE vt;
  ASSERT_EQ(SafeArrayGetVartype(strings, &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
  LONG lo = -1, hi = -1;
  SafeArrayGetLBound(strings, 1, &lo);
  SafeArrayGetUBound(strings, 1, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 2);

  // In a VARIANT the array is VT_ARRAY|VT_BSTR (0x2008); VariantCopy is deep.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_BSTR;
  // From here v owns the array and strings is a second name for it. VariantClear(&v) destroys it,
  // so strings must not be used after that.
  v.parray = strings;
  EXPECT_EQ(v.vt, 0x2008);
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
  ASSERT_NE(copy.parray, strings);
  BSTR* original_data = nullptr;
  BSTR* copied_data = nullptr;
  // Gives direct access to the elements and locks the array until SafeArrayUnaccessData.
  ASSERT_EQ(SafeArrayAccessData(strings, reinterpret_cast<void**>(&original_data)), S_OK);
  ASSERT_EQ(SafeArrayAccessData(copy.parray, reinterpret_cast<void**>(&copied_data)), S_OK);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(original_data[i], copied_data[i]);
    EXPECT_EQ(Text(copied_data[i]), texts[i]);
  }
  // The refused destroy leaves the array whole, and v can still free it once the lock is gone.
  EXPECT_EQ(SafeArrayDestroy(strings), DISP_E_ARRAYISLOCKED);
  // Both locks have to go before the VARIANTs are cleared, since a locked array is not destroyed.
  SafeArrayUnaccessData(strings);
  SafeArrayUnaccessData(copy.parray);
  VariantClear(&v);
  LONG one = 1;
  // Read after the original is gone, which works because the copy has strings of its own. The
  // element comes out as a further copy for the caller to free.
  ASSERT_EQ(SafeArrayGetElement(copy.parray, &one, &out), S_OK);
  EXPECT_EQ(Text(out), u"two");
  SysFreeString(out);
  VariantClear(&copy);

  // Interfaces are AddRef'd by Put, Copy and Get, and released by Destroy and Redim.
  Counted object;
  SAFEARRAY* objects = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
  for (LONG i = 0; i < 2; ++i) ASSERT_EQ(SafeArrayPutElement(objects, &i, static_cast<IUnknown*>(&object)), S_OK);
  // The test's reference and one for each of the 2 elements; copying the array adds 2 more.
  EXPECT_EQ(object.refs, 3u);
  SAFEARRAY* objects_copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(objects, &objects_copy), S_OK);
  EXPECT_EQ(object.refs, 5u);
  // The count comes first, then the lower bound: 1 element starting at 0. The second element is
  // dropped and its reference released, 5 to 4.
  SAFEARRAYBOUND smaller{1, 0};
  ASSERT_EQ(SafeArrayRedim(objects_copy, &smaller), S_OK);
  EXPECT_EQ(object.refs, 4u);
  SafeArrayDestroy(objects_copy);
  SafeArrayDestroy(objects);
  // Destroying the copy released its 1 remaining element and the original its 2: 4 - 1 - 2 = 1.
  EXPECT_EQ(object.refs, 1u);

  // VARIANT elements hold BSTRs deeply; numbers are plain.
  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  VARIANT element = Bstr(u"inner");
  LONG zero = 0;
  ASSERT_EQ(SafeArrayPutElement(variants, &zero, &element), S_OK);
  // The array made its own copy at the put, so the source can go at once; the original array goes
  // the same way before the copy is read.
  VariantClear(&element);
  SAFEARRAY* variants_copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(variants, &variants_copy), S_OK);
  SafeArrayDestroy(variants);
  VARIANT got;
  VariantInit(&got);
  ASSERT_EQ(SafeArrayGetElement(variants_copy, &zero, &got), S_OK);
  EXPECT_EQ(Text(got.bstrVal), u"inner");
  VariantClear(&got);
  SafeArrayDestroy(variants_copy);

  SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 0, 4);
  LONG value = 99, index = 2, read = 0;
  ASSERT_EQ(SafeArrayPutElement(numbers, &index, &value), S_OK);
  ASSERT_EQ(SafeArrayGetElement(numbers, &index, &read), S_OK);
  EXPECT_EQ(read, 99);
  EXPECT_EQ(SafeArrayGetElemsize(numbers), 4u);
  SafeArrayDestroy(numbers);
  // VT_EMPTY describes no value to store, so no array can be made of it.
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);

  // A lower bound other than 0 shifts the valid indices.
  SAFEARRAY* shifted = SafeArrayCreateVector(VT_R8, 1, 2);
  double d = 2.5;
  // Two elements from 1 have the indices 1 and 2, which puts 0 and 3 just outside at either end.
  LONG first = 1, below = 0, above = 3;
  EXPECT_EQ(SafeArrayPutElement(shifted, &first, &d), S_OK);
  EXPECT_EQ(SafeArrayPutElement(shifted, &below, &d), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayPutElement(shifted, &above, &d), DISP_E_BADINDEX);
  SafeArrayGetUBound(shifted, 1, &hi);
  EXPECT_EQ(hi, 2);
  // Dimensions are numbered from 1 and a vector has one, so asking for the second is a bad index.
  EXPECT_EQ(SafeArrayGetUBound(shifted, 2, &hi), DISP_E_BADINDEX);
  SafeArrayDestroy(shifted);
}
