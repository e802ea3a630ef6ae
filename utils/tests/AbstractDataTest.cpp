// The abstract-data object through COM: paths, the stored kinds of
// VARIANTs, the enumeration orders, and the blob both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Nq2Utils.h"
#include "utils/tests/UtilsTestEnvironment.h"
#include "win/atl.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;
using win::atl::CComVariant;

// Checks the abstract-data object purely through its COM interface, with a fresh object for each
// test. Values go in by path and name as VARIANTs and come back through the getters, while whole
// trees travel as a byte blob carried in a BSTR. The fixture's helpers hide the BSTR handling, so
// the tests can compare ordinary strings and byte vectors. The expected blobs are spelled out byte
// by byte, which pins the stored format as well as the round trip. The environment is registered
// during static initialisation, before the tests run, and googletest owns it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CUtilsTestEnvironment("abstract-data"));

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

class AbstractDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_data.CoCreateInstance(u"NQ2Utils.NQ2AbstractData", nullptr, CLSCTX_INPROC_SERVER), S_OK);
  }

  HRESULT Set(const char16_t* path, const char16_t* name, const VARIANT& value) {
    return m_data->SetKeyValue(CComBSTR(path), CComBSTR(name), value);
  }
  // The result is compared with VARIANT_TRUE itself, so another non-zero value would read as not
  // empty.
  bool IsEmpty() {
    VARIANT_BOOL empty = 0;
    EXPECT_EQ(m_data->get_IsEmpty(&empty), S_OK);
    return empty == VARIANT_TRUE;
  }
  // Returns the names in the object's own index order, which the ordering tests depend on.
  // SysStringLen supplies the length, so an embedded NUL would not shorten a name.
  std::vector<std::u16string> ValueNames(const char16_t* path) {
    LONG count = 0;
    EXPECT_EQ(m_data->get_ValuesCount(CComBSTR(path), &count), S_OK);
    std::vector<std::u16string> names;
    for (LONG i = 0; i < count; ++i) {
      BSTR name = nullptr;
      EXPECT_EQ(m_data->get_ValueName(CComBSTR(path), i, &name), S_OK);
      names.emplace_back(name, SysStringLen(name));
      SysFreeString(name);
    }
    return names;
  }
  // The BSTR is only a carrier for bytes, so its length is taken in bytes; SysStringLen would
  // count 16-bit units and lose an odd last byte.
  std::vector<uint8_t> Blob() {
    BSTR blob = nullptr;
    EXPECT_EQ(m_data->GetSerializedData(&blob), S_OK);
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(blob),
                               reinterpret_cast<uint8_t*>(blob) + SysStringByteLen(blob));
    SysFreeString(blob);
    return bytes;
  }
  // SysAllocStringByteLen keeps the exact byte count, so an odd-sized blob such as the 3-byte
  // damaged one arrives at its true length. The BSTR stays the caller's and is freed here.
  HRESULT Load(const std::vector<uint8_t>& bytes) {
    BSTR blob = SysAllocStringByteLen(reinterpret_cast<const char*>(bytes.data()), static_cast<UINT>(bytes.size()));
    HRESULT hr = m_data->LoadFromSerializedData(blob);
    SysFreeString(blob);
    return hr;
  }

  CComPtr<INQ2AbstractData> m_data;
};

TEST_F(AbstractDataTest, PathsCreateNodesAndResolveWithoutEmptyPieces) {
  EXPECT_TRUE(IsEmpty());
  EXPECT_EQ(Set(u"/", u"r", CComVariant(LONG{1})), S_OK);
  EXPECT_FALSE(IsEmpty()) << "a value on the root alone makes the tree non-empty";
  EXPECT_EQ(Set(u"/a/b/", u"v", CComVariant(LONG{2})), S_OK);
  LONG count = 0;
  // Only direct children count: setting /a/b/ made both a and b, but the root has just a.
  EXPECT_EQ(m_data->get_SubnodesCount(CComBSTR(u"/"), &count), S_OK);
  EXPECT_EQ(count, 1);
  BSTR name = nullptr;
  ASSERT_EQ(m_data->get_Subnode(CComBSTR(u"/"), 0, &name), S_OK);
  EXPECT_EQ(std::u16string(name), u"a");
  SysFreeString(name);
  // Empty pieces between, before or after slashes are skipped, so these spellings all reach the
  // node made as /a/b/.
  for (const char16_t* path : {u"/a/b", u"/a//b", u"/a/b/", u"//a/b"}) {
    CComVariant value;
    EXPECT_EQ(m_data->get_value(CComBSTR(path), CComBSTR(u"v"), &value), S_OK) << std::string(path, path + 6);
    EXPECT_EQ(value.lVal, 2);
  }

  // Malformed paths change nothing; an unaccepted value leaves its node.
  EXPECT_EQ(Set(u"a/b", u"x", CComVariant(LONG{1})), E_OUTOFMEMORY);
  // An empty path fails like one without a leading slash, and the code expected for both is
  // E_OUTOFMEMORY.
  EXPECT_EQ(Set(u"", u"x", CComVariant(LONG{1})), E_OUTOFMEMORY);
  CComVariant empty;
  EXPECT_EQ(Set(u"/n", u"x", empty), E_INVALIDARG);
  EXPECT_EQ(m_data->get_SubnodesCount(CComBSTR(u"/"), &count), S_OK);
  // The two are a and n. The node n exists although its VT_EMPTY value was refused, and the
  // malformed paths added nothing.
  EXPECT_EQ(count, 2);

  // Reading errors.
  EXPECT_EQ(m_data->get_Subnode(CComBSTR(u"/"), -1, &name), E_INVALIDARG);
  // With two children the valid indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(m_data->get_Subnode(CComBSTR(u"/"), 2, &name), E_INVALIDARG);
  EXPECT_EQ(m_data->get_SubnodesCount(CComBSTR(u"/missing"), &count), E_INVALIDARG);
  EXPECT_EQ(m_data->get_SubnodesCount(CComBSTR(u"/"), nullptr), E_POINTER);
  CComVariant value;
  // The node /a exists as a step on the way to /a/b but holds no values; a missing value gives the
  // same error as a missing node.
  EXPECT_EQ(m_data->get_value(CComBSTR(u"/a"), CComBSTR(u"nothing"), &value), E_INVALIDARG);

  EXPECT_EQ(m_data->Clear(), S_OK);
  EXPECT_TRUE(IsEmpty());
}

TEST_F(AbstractDataTest, VariantsKeepTheirNumberInTheStoredKind) {
  // Pairs an input with the type it must come back as and its number. Integers and booleans use
  // out_integer, VT_R8 and VT_DATE use out_real, and the unused one is 0.
  struct Case {
    VARIANT in;
    VARTYPE out_vt;
    int64_t out_integer;
    double out_real;
  };
  // The setter must write the union member that belongs to vt, since the object picks the member
  // to read by the type.
  auto make = [](VARTYPE vt, auto setter) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    setter(v);
    return v;
  };
  const Case cases[] = {
      {make(VT_UI1, [](VARIANT& v) { v.bVal = 200; }), VT_UI4, 200, 0},
      {make(VT_I2, [](VARIANT& v) { v.iVal = -5; }), VT_I4, -5, 0},
      {make(VT_I1, [](VARIANT& v) { v.cVal = -7; }), VT_I4, -7, 0},
      {make(VT_UINT, [](VARIANT& v) { v.uintVal = 0xFFFFFFFFu; }), VT_UI4, 0xFFFFFFFFll, 0},
      {make(VT_R4, [](VARIANT& v) { v.fltVal = 0.5f; }), VT_R8, 0, 0.5},
      {make(VT_DATE, [](VARIANT& v) { v.date = 34000.25; }), VT_DATE, 0, 34000.25},
      {make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), VT_BOOL, -1, 0},
      {make(VT_I8, [](VARIANT& v) { v.llVal = -(1ll << 40); }), VT_I8, -(1ll << 40), 0},
      {make(VT_UI8, [](VARIANT& v) { v.ullVal = ~0ull; }), VT_UI8, -1, 0},
  };
  // Each case overwrites the same value /k v, so replacing one stored kind by another is exercised
  // too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.vt);
    ASSERT_EQ(Set(u"/k", u"v", c.in), S_OK);
    CComVariant out;
    ASSERT_EQ(m_data->get_value(CComBSTR(u"/k"), CComBSTR(u"v"), &out), S_OK);
    EXPECT_EQ(out.vt, c.out_vt);
    switch (out.vt) {
      case VT_R8:
        EXPECT_EQ(out.dblVal, c.out_real);
        break;
      case VT_DATE:
        EXPECT_EQ(out.date, c.out_real);
        break;
      case VT_I4:
        EXPECT_EQ(out.lVal, c.out_integer);
        break;
      case VT_UI4:
        // Widening from the unsigned member keeps 0xFFFFFFFF as 4294967295; through lVal it would
        // compare as -1.
        EXPECT_EQ(static_cast<int64_t>(out.ulVal), c.out_integer);
        break;
      case VT_BOOL:
        EXPECT_EQ(out.boolVal, c.out_integer);
        break;
      default:
        // Handles VT_I8 and VT_UI8. The unsigned case stores all ones, which read through llVal
        // give the expected -1.
        EXPECT_EQ(out.llVal, c.out_integer);
        break;
    }
  }
  // No payload is set for these, so the refusal has to rest on the type alone. VT_I4 is accepted
  // by value, but not with VT_BYREF.
  const VARTYPE kRefused[] = {VT_NULL, VT_CY, VT_ERROR, VT_UNKNOWN, static_cast<VARTYPE>(VT_I4 | VT_BYREF)};
  for (VARTYPE refused : kRefused) {
    VARIANT v;
    VariantInit(&v);
    v.vt = refused;
    EXPECT_EQ(Set(u"/k", u"r", v), E_INVALIDARG) << refused;
  }
  // A string keeps its text up to an embedded NUL.
  BSTR with_nul = SysAllocStringLen(u"ab\0cd", 5);
  VARIANT s;
  VariantInit(&s);
  s.vt = VT_BSTR;
  s.bstrVal = with_nul;
  ASSERT_EQ(Set(u"/k", u"s", s), S_OK);
  // Freed before the value is read back, so the read below also shows that the object kept its own
  // copy.
  SysFreeString(with_nul);
  CComVariant out;
  ASSERT_EQ(m_data->get_value(CComBSTR(u"/k"), CComBSTR(u"s"), &out), S_OK);
  EXPECT_EQ(std::u16string(out.bstrVal, SysStringLen(out.bstrVal)), u"ab");
}

TEST_F(AbstractDataTest, ValuesEnumerateByCodeUnitAndKeepTheLastSetting) {
  ASSERT_EQ(Set(u"/n", u"b", CComVariant(LONG{1})), S_OK);
  ASSERT_EQ(Set(u"/n", u"B", CComVariant(LONG{2})), S_OK);
  ASSERT_EQ(Set(u"/n", u"a", CComVariant(LONG{3})), S_OK);
  ASSERT_EQ(Set(u"/n", u"a", CComVariant(u"again")), S_OK);
  // Order follows the code units: B is 0x42, a is 0x61 and b is 0x62. Names differ by case, and
  // setting a twice leaves one entry.
  EXPECT_EQ(ValueNames(u"/n"), (std::vector<std::u16string>{u"B", u"a", u"b"}));
  CComVariant out;
  ASSERT_EQ(m_data->get_value(CComBSTR(u"/n"), CComBSTR(u"a"), &out), S_OK);
  // The second setting replaced the type along with the value: a was first an integer and is now a
  // text.
  EXPECT_EQ(out.vt, VT_BSTR);
}

TEST_F(AbstractDataTest, TheDocumentedBlobRoundTrips) {
  // In order: record count 1, path length 1 and "/", name length 1 and "A", type 3 (VT_I4), then 5
  // in 8 bytes. Numbers are little-endian and lengths count 16-bit units.
  const std::vector<uint8_t> example =
      Bytes({1, 0, 0, 0, 1, 0, 0, 0, 0x2F, 0, 1, 0, 0, 0, 0x41, 0, 3, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(Set(u"/", u"A", CComVariant(LONG{5})), S_OK);
  EXPECT_EQ(Blob(), example);
  ASSERT_EQ(m_data->Clear(), S_OK);
  // An empty tree still writes its record count, so the smallest blob is four zero bytes.
  EXPECT_EQ(Blob(), Bytes({0, 0, 0, 0}));
  ASSERT_EQ(Load(example), S_OK);
  EXPECT_EQ(Blob(), example);
}

TEST_F(AbstractDataTest, BlobRecordsCarryPathNameTypeAndPayload) {
  VARIANT ui4;
  VariantInit(&ui4);
  ui4.vt = VT_UI4;
  ui4.ulVal = 0xFFFFFFFFu;
  ASSERT_EQ(Set(u"/a/b", u"", ui4), S_OK);
  ASSERT_EQ(Set(u"/z", u"t", CComVariant(u"")), S_OK);
  ASSERT_EQ(Set(u"/empty-parent/child", u"x", CComVariant(true)), S_OK);
  const std::vector<uint8_t> blob = Blob();
  // Count, then /a/b/ first (it was made first), with an empty name.
  std::vector<uint8_t> expected =
      Bytes({3, 0, 0, 0, 5, 0, 0, 0, '/', 0, 'a', 0, '/', 0, 'b', 0, '/', 0, 0, 0, 0, 0, 19, 0, 0, 0, 0xFF, 0xFF, 0xFF,
             0xFF, 0, 0, 0, 0,
             // /z/ t: an empty text
             3, 0, 0, 0, '/', 0, 'z', 0, '/', 0, 1, 0, 0, 0, 't', 0, 8, 0, 0, 0, 0, 0, 0, 0});
  // Guards the iterator arithmetic below, which would run past the end of a shorter blob.
  ASSERT_GE(blob.size(), expected.size());
  EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + static_cast<long>(expected.size())), expected);
  // The boolean on /empty-parent/child/ is written as 1 in 8 bytes.
  EXPECT_EQ(std::vector<uint8_t>(blob.end() - 12, blob.end()), Bytes({11, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));

  // Reading back: every value with its bits; a node without values is gone.
  ASSERT_EQ(Set(u"/lonely", u"", CComVariant(LONG{1})), S_OK);
  // Loading replaces the whole tree instead of merging, so /lonely, set after the blob was taken,
  // must be gone.
  ASSERT_EQ(Load(blob), S_OK);
  CComVariant out;
  EXPECT_EQ(m_data->get_value(CComBSTR(u"/lonely"), CComBSTR(u""), &out), E_INVALIDARG);
  ASSERT_EQ(m_data->get_value(CComBSTR(u"/a/b"), CComBSTR(u""), &out), S_OK);
  EXPECT_EQ(out.vt, VT_UI4);
  EXPECT_EQ(out.ulVal, 0xFFFFFFFFu);
  // Byte equality also shows that the nodes come back in their order of creation, which the blob
  // follows.
  EXPECT_EQ(Blob(), blob);
}

TEST_F(AbstractDataTest, BlobReaderHandlesDuplicatesWideIntegersAndDamage) {
  // Two records for "/" and "A": the second wins. A type-3 record whose 8
  // bytes exceed 32 bits reads back as the low 32 bits. An unknown type
  // survives the blob but has no VARIANT.
  std::vector<uint8_t> blob =
      Bytes({3, 0, 0, 0, 1,   0, 0,   0, '/', 0, 1,   0, 0,   0, 'A', 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0,
             0, 0, 1, 0, 0,   0, '/', 0, 1,   0, 0,   0, 'A', 0, 3,   0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0,
             1, 0, 0, 0, '/', 0, 1,   0, 0,   0, 'U', 0, 99,  0, 0,   0, 1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(Load(blob), S_OK);
  EXPECT_EQ(ValueNames(u"/"), (std::vector<std::u16string>{u"A", u"U"}));
  CComVariant out;
  ASSERT_EQ(m_data->get_value(CComBSTR(u"/"), CComBSTR(u"A"), &out), S_OK);
  // The winning payload is 7, 0, 0, 0, 1, 0, 0, 0, that is 0x100000007; its low 32 bits are 7.
  EXPECT_EQ(out.lVal, 7);
  EXPECT_EQ(m_data->get_value(CComBSTR(u"/"), CComBSTR(u"U"), &out), E_INVALIDARG);
  std::vector<uint8_t> again = Blob();
  // U sorts after A, so its record is last and the blob ends with its 8 payload bytes, unchanged
  // despite the unknown type 99.
  EXPECT_EQ(std::vector<uint8_t>(again.end() - 8, again.end()), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));

  // Counts and lengths beyond the bytes, a negative count, a path that
  // cannot be placed, a null carrier.
  const std::vector<std::vector<uint8_t>> damaged = {
      Bytes({1, 0, 0, 0}),
      Bytes({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, '/', 0}),
      Bytes({1, 0, 0, 0, 1, 0, 0, 0, '/', 0, 0xFF, 0xFF, 0xFF, 0xFF}),
      Bytes({1, 0, 0, 0, 1, 0, 0, 0, '/', 0, 0, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 'x', 0}),
      Bytes({1, 0, 0, 0, 1, 0, 0, 0, '/', 0, 0, 0, 0, 0, 5, 0, 0, 0, 1, 2, 3}),
      Bytes({1, 0, 0, 0, 1, 0, 0, 0, 'x', 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}),
      Bytes({1, 0, 0}),
  };
  // A value is set before each load, so the empty tree afterwards shows that a failed load
  // discards the old content too. In the fourth blob, for example, a text claims 9 units while
  // only 2 bytes remain.
  for (const auto& bytes : damaged) {
    ASSERT_EQ(Set(u"/old", u"v", CComVariant(LONG{1})), S_OK);
    EXPECT_EQ(Load(bytes), HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << bytes.size();
    EXPECT_TRUE(IsEmpty());
  }
  EXPECT_EQ(Load(Bytes({0xFF, 0xFF, 0xFF, 0xFF})), S_OK) << "a negative count is no records";
  EXPECT_EQ(m_data->LoadFromSerializedData(nullptr), E_POINTER);
  EXPECT_TRUE(IsEmpty());
}

TEST_F(AbstractDataTest, ComFacesAndAggregation) {
  CComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(m_data->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_INQ2AbstractData), S_OK);
  // Error information is claimed for the object's own interface, not for the IDispatch beneath it.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  CComPtr<IObjectSafety> safety;
  ASSERT_EQ(m_data->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)), S_OK);
  // Option bits 1 and 2 together are accepted, while bit 4 is refused with E_FAIL.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_INQ2AbstractData, 3, 3), S_OK);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_INQ2AbstractData, 4, 4), E_FAIL);
  LONG model = 0;
  EXPECT_EQ(m_data->put_DataModel(7), S_OK);
  EXPECT_EQ(m_data->get_DataModel(&model), S_OK);
  // The setter accepts 7 but does not keep it as given: it reads back as 3.
  EXPECT_EQ(model, 3);
  EXPECT_EQ(m_data->get_DataModel(nullptr), E_POINTER);
}

}  // namespace
