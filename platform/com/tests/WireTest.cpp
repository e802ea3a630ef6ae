// The COM runtime in one process: every argument kind through a real proxy,
// socket and stub (references to this process's own objects are turned
// into proxies through its own endpoint), error information, IDispatch,
// malformed requests, streams and the global interface table, concurrent
// calls, and registration scripts.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/com/ComInternal.h"
#include "platform/com/tests/EchoObject.h"
#include "platform/com/tests/TestPrefix.h"
#include "win/registry.h"

namespace {

using comtest::CTestEcho;
using win::atl::CComBSTR;
using win::atl::CComObject;
using win::atl::CComPtr;
using win::atl::CComVariant;
using namespace win::com;

// A client-side callback object.
class CCallback : public win::atl::CComObjectRoot<ITestCallback> {
 public:
  // The answer is twice the value plus the text's length in characters. SysStringLen gives 0 for a
  // null BSTR, so a null text adds nothing.
  HRESULT STDMETHODCALLTYPE Notify(LONG value, BSTR text, LONG* answer) override {
    if (!answer) return E_POINTER;
    *answer = value * 2 + static_cast<LONG>(SysStringLen(text));
    return S_OK;
  }
};

// A proxy to `object` through this process's own endpoint.
template <typename I>
CComPtr<I> Loopback(IUnknown* object) {
  // This has to come before the reference is written and read back. Without it, a reference to an
  // object of this same process need not become a proxy, and the calls would not cross the socket.
  // Loopback never switches it off again.
  SetLoopbackProxies(true);
  CWireWriter w(static_cast<int>(getpid()));
  PutItf(w, object, IidOf<I>());
  EXPECT_EQ(w.error(), S_OK);
  CWireReader r(w.bytes().data(), w.bytes().size());
  I* proxy = nullptr;
  // GetItf hands over a reference that is already counted, so the pointer is attached below
  // without another AddRef. An extra count would keep the object alive and fail the check in
  // TearDown. If reading fails, the caller gets a null pointer and has to notice it.
  EXPECT_TRUE(GetItf(r, IidOf<I>(), reinterpret_cast<void**>(&proxy)));
  CComPtr<I> result;
  result.Attach(proxy);
  return result;
}

// A failed creation is recorded, but it does not stop the test, because EXPECT_EQ does not return.
// The caller then gets whatever CreateInstance left in the pointer.
CComPtr<ITestEcho> NewEcho() {
  CComPtr<ITestEcho> echo;
  EXPECT_EQ(CComObject<CTestEcho>::CreateInstance(IID_ITestEcho, reinterpret_cast<void**>(&echo)), S_OK);
  return echo;
}

// Brackets each test of this fixture with a count of the live test objects. A reference lost
// anywhere on the way, in a proxy, a stub, a stream or an array, leaves an object alive and shows
// up as a difference at the end.
class ComWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    live_before_ = comtest::LiveObjectCount();
  }
  // Runs after the test body's local pointers are destroyed. Releases through a proxy may reach
  // the object a little later, so the loop polls every 10 ms, at most 500 times (about 5 seconds),
  // and stops as soon as the count matches.
  void TearDown() override {
    // Every object and proxy of the test is gone: references came back.
    for (int i = 0; i < 500 && comtest::LiveObjectCount() != live_before_; ++i) ::usleep(10000);
    // Checked before CoUninitialize, so the count has to come back through ordinary releases and
    // not through the runtime shutting down.
    EXPECT_EQ(comtest::LiveObjectCount(), live_before_);
    CoUninitialize();
  }
  LONG live_before_ = 0;
};

TEST_F(ComWireTest, EveryArgumentKindCrossesTheWire) {
  CComPtr<ITestEcho> echo = NewEcho();
  CComPtr<ITestEcho> proxy = Loopback<ITestEcho>(echo);
  ASSERT_TRUE(proxy);
  // Different pointers show that a proxy was really made. With equal pointers the rest of the test
  // would call the object directly and prove nothing about the wire.
  ASSERT_NE(static_cast<ITestEcho*>(proxy), static_cast<ITestEcho*>(echo));

  LONG sum = 0;
  EXPECT_EQ(proxy->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  EXPECT_EQ(proxy->Add(1, 2, nullptr), E_POINTER);  // a null out pointer reaches the object as null

  CComBSTR summary;
  // The values sit where a wrong width or sign would show: 65535 needs 16 unsigned bits,
  // 4000000000 is above the largest LONG (2147483647), and -9000000000 does not fit in 32 bits.
  // VARIANT_TRUE appears in the summary as -1 and TestBlue as 16.
  EXPECT_EQ(
      proxy->Scalars(-2, 65535, 4000000000u, -9000000000LL, 255, VARIANT_TRUE, 2.5, 45000.25, 1.5f, TestBlue, &summary),
      S_OK);
  EXPECT_EQ(summary.str(), u"-2 65535 4000000000 -9000000000 255 -1 2.500 45000.250 1.50 16");

  // Strings: text, empty, null, and byte-length data with odd length and NULs.
  for (const std::u16string& text : {std::u16string(u"Grüße, 世界"), std::u16string()}) {
    CComBSTR in(text), out;
    EXPECT_EQ(proxy->EchoString(in, &out), S_OK);
    EXPECT_EQ(out.str(), text);
  }
  // Starts out non-null, so the null checked below must have been written by the call and cannot
  // be left over from the start.
  CComBSTR null_out(u"x");
  EXPECT_EQ(proxy->EchoString(nullptr, &null_out), S_OK);
  EXPECT_EQ(static_cast<BSTR>(null_out), nullptr);
  // Five bytes make two and a half UTF-16 units, with NULs in the middle and at the end. A
  // character count would round down to 2 and lose the last byte, so the result is checked by byte
  // length and memcmp.
  const char bytes[] = {'\x01', '\0', '\xFF', 'a', '\0'};
  CComBSTR blob = CComBSTR::FromBytes(bytes, 5), blob_out;
  EXPECT_EQ(proxy->EchoBytes(blob, &blob_out), S_OK);
  ASSERT_EQ(blob_out.ByteLength(), 5u);
  EXPECT_EQ(std::memcmp(static_cast<BSTR>(blob_out), bytes, 5), 0);

  GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}}, guid_out = GUID_NULL;
  EXPECT_EQ(proxy->EchoGuid(guid, &guid_out), S_OK);
  EXPECT_EQ(guid_out, guid);

  LONG counter = 41;
  // An in/out BSTR belongs to the caller before and after the call, while the callee may free it
  // and put another in its place. So only the pointer held after the call is freed here.
  BSTR text = SysAllocString(u"hey");
  EXPECT_EQ(proxy->InOut(&counter, &text), S_OK);
  EXPECT_EQ(counter, 42);
  EXPECT_EQ(std::u16string(text), u"hey!");
  SysFreeString(text);

  SAFEARRAY* names = nullptr;
  EXPECT_EQ(proxy->MakeArray(3, &names), S_OK);
  ASSERT_NE(names, nullptr);
  LONG upper = -1;
  SafeArrayGetUBound(names, 1, &upper);
  // Three elements counted from 0 end at index 2.
  EXPECT_EQ(upper, 2);
  LONG index = 2;
  BSTR item = nullptr;
  // SafeArrayGetElement returns a copy of the string. It is freed on its own, and destroying the
  // array does not free it.
  SafeArrayGetElement(names, &index, &item);
  EXPECT_EQ(std::u16string(item), u"name2");
  SysFreeString(item);
  SafeArrayDestroy(names);
  // The client checks a returned array's type as a stub checks a sent one.
  names = nullptr;
  EXPECT_EQ(proxy->MakeArray(comtest::kMakeArrayOfWrongType, &names), RPC_E_INVALID_DATA);
  EXPECT_EQ(names, nullptr);

  // The vector starts at 1, not 0, so a lower bound other than the usual one has to travel too.
  // Elements 1 to 4 hold 10, 20, 30 and 40, which add up to 100.
  SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 1, 4);
  for (LONG i = 1; i <= 4; ++i) {
    LONG v = i * 10;
    SafeArrayPutElement(numbers, &i, &v);
  }
  EXPECT_EQ(proxy->SumArray(numbers, &sum), S_OK);
  EXPECT_EQ(sum, 100);
  SafeArrayDestroy(numbers);

  EXPECT_EQ(proxy->put_Name(CComBSTR(u"named")), S_OK);
  CComBSTR name;
  EXPECT_EQ(proxy->get_Name(&name), S_OK);
  EXPECT_EQ(name.str(), u"named");
}

TEST_F(ComWireTest, VariantsCarryScalarsStringsArraysAndObjects) {
  CComPtr<ITestEcho> echo = NewEcho();
  CComPtr<ITestEcho> proxy = Loopback<ITestEcho>(echo);
  // One variant to echo: its type, and its value as a signed 64-bit number that is cut to the
  // type's width before use.
  struct Case {
    VARTYPE vt;
    LONGLONG bits;
  };
  for (Case c : {Case{VT_EMPTY, 0}, Case{VT_NULL, 0}, Case{VT_I2, -3}, Case{VT_I4, -70000}, Case{VT_BOOL, -1},
                 Case{VT_UI1, 200}, Case{VT_I8, -(1LL << 40)}, Case{VT_ERROR, static_cast<LONG>(0x80004005)}}) {
    CComVariant in, out;
    in.vt = c.vt;
    in.llVal = c.bits;
    // The comparison below looks at all 64 bits of llVal, so the bits above the type's own width
    // are cleared first. For VT_I2, -3 is stored as 65533 (0xFFFD) and not sign-extended over the
    // whole field; for VT_I4, -70000 becomes 4294897296. VT_I8 keeps its full value.
    if (c.vt == VT_I2 || c.vt == VT_BOOL) in.llVal = static_cast<uint16_t>(c.bits);
    if (c.vt == VT_UI1) in.llVal = static_cast<uint8_t>(c.bits);
    if (c.vt == VT_I4 || c.vt == VT_ERROR) in.llVal = static_cast<uint32_t>(c.bits);
    EXPECT_EQ(proxy->EchoVariant(in, &out), S_OK) << c.vt;
    EXPECT_EQ(out.vt, c.vt);
    // VT_EMPTY and VT_NULL have no value, so for them the type is all there is to compare.
    if (c.vt != VT_EMPTY && c.vt != VT_NULL) {
      EXPECT_EQ(out.llVal, in.llVal) << c.vt;
    }
  }
  {
    CComVariant in(3.25), out;
    // The constructor made a VT_R8. A date is stored as a double too, so changing the type alone
    // gives a valid VT_DATE with the same 3.25.
    in.vt = VT_DATE;
    EXPECT_EQ(proxy->EchoVariant(in, &out), S_OK);
    EXPECT_EQ(out.vt, VT_DATE);
    EXPECT_EQ(out.date, 3.25);
  }
  {
    CComVariant in(u"text"), out;
    EXPECT_EQ(proxy->EchoVariant(in, &out), S_OK);
    ASSERT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(out.bstrVal), u"text");
  }
  {
    // One-dimensional arrays of strings, numbers, variants and objects.
    CComVariant in, out;
    in.vt = VT_ARRAY | VT_VARIANT;
    in.parray = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    CComVariant items[3] = {CComVariant(7), CComVariant(u"seven"), CComVariant(static_cast<IUnknown*>(echo))};
    // SafeArrayPutElement copies each variant, including a counted reference to the object. The
    // items and the array therefore clean up independently of each other.
    for (LONG i = 0; i < 3; ++i) SafeArrayPutElement(in.parray, &i, &items[i]);
    EXPECT_EQ(proxy->EchoVariant(in, &out), S_OK);
    ASSERT_EQ(out.vt, VT_ARRAY | VT_VARIANT);
    LONG i = 2;
    VARIANT third;
    VariantInit(&third);
    SafeArrayGetElement(out.parray, &i, &third);
    ASSERT_EQ(third.vt, VT_UNKNOWN);
    CComPtr<ITestEcho> back;
    // The object came back inside a variant inside an array. Asking it for ITestEcho and calling
    // Add shows that it is a usable reference and not just a pointer with the right type tag.
    ASSERT_EQ(third.punkVal->QueryInterface(IID_ITestEcho, reinterpret_cast<void**>(&back)), S_OK);
    LONG sum = 0;
    EXPECT_EQ(back->Add(2, 2, &sum), S_OK);
    EXPECT_EQ(sum, 4);
    // The element was copied out of the array with its own reference. Without this clear, the
    // object would stay alive and TearDown would report it.
    VariantClear(&third);
  }
  {
    CComVariant in, out;
    in.vt = VT_ARRAY | VT_BSTR;
    // Only element 1 is filled below, so element 0 stays a null string and travels along with the
    // text.
    in.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG i = 1;
    SafeArrayPutElement(in.parray, &i, CComBSTR(u"second"));
    EXPECT_EQ(proxy->EchoVariant(in, &out), S_OK);
    ASSERT_EQ(out.vt, VT_ARRAY | VT_BSTR);
    BSTR second = nullptr;
    SafeArrayGetElement(out.parray, &i, &second);
    EXPECT_EQ(std::u16string(second), u"second");
    SysFreeString(second);
  }
  {
    // A type that cannot travel fails the call before it is sent.
    CComVariant in, out;
    in.vt = VT_RECORD;
    EXPECT_EQ(proxy->EchoVariant(in, &out), DISP_E_BADVARTYPE);
    // The variant never held a record. Its type is reset before the destructor runs, because
    // clearing a VT_RECORD would treat the unused fields as record pointers.
    in.vt = VT_EMPTY;
  }
}

TEST_F(ComWireTest, ObjectsTravelInBothDirections) {
  CComPtr<ITestEcho> echo = NewEcho();
  CComPtr<ITestEcho> proxy = Loopback<ITestEcho>(echo);

  CComPtr<ITestChild> child;
  ASSERT_EQ(proxy->CreateChild(CComBSTR(u"kid"), &child), S_OK);
  CComBSTR name;
  EXPECT_EQ(child->GetName(&name), S_OK);
  EXPECT_EQ(name.str(), u"kid");
  // A derived interface reached by QueryInterface on the child's proxy.
  CComPtr<ITestChildEx> child_ex;
  ASSERT_EQ(child.QueryInterface(&child_ex), S_OK);
  EXPECT_EQ(child_ex->Rename(CComBSTR(u"renamed")), S_OK);
  EXPECT_EQ(child_ex->GetName(&name), S_OK);
  EXPECT_EQ(name.str(), u"renamed");
  CComPtr<IDispatch> not_there;
  EXPECT_EQ(child->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&not_there)), E_NOINTERFACE);

  CComPtr<ITestEcho> parent;
  EXPECT_EQ(child->GetParent(&parent), S_OK);
  LONG sum = 0;
  // The parent is reached through the child's proxy, and a call on it shows that an object
  // returned by a returned object is callable as well.
  EXPECT_EQ(parent->Add(5, 6, &sum), S_OK);
  EXPECT_EQ(sum, 11);

  // iid_is: the interface named by another argument.
  CComPtr<IUnknown> unknown;
  EXPECT_EQ(proxy->GetObject(IID_ISupportErrorInfo, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_TRUE(unknown);
  EXPECT_EQ(proxy->GetObject(IID_ITestChild, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
  // The pointer was filled by the successful call before, so a failing call must leave it empty
  // rather than still holding the old object.
  EXPECT_FALSE(unknown);

  // In/out interface pointers and variants, and optional [in] pointers.
  CComVariant value(u"second");
  ITestChild* swapped = child.get();
  // Swap takes over the reference passed in and gives back another one. The extra AddRef pays for
  // that, so `child` keeps its own reference; the Release further down gives back the one
  // received.
  swapped->AddRef();
  ASSERT_EQ(proxy->Swap(&value, &swapped), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  // The two arguments traded contents: the variant now holds the old child's name, and the
  // returned child carries the text that was in the variant.
  EXPECT_EQ(std::u16string(value.bstrVal), u"renamed");
  ASSERT_NE(swapped, nullptr);
  EXPECT_EQ(swapped->GetName(&name), S_OK);
  EXPECT_EQ(name.str(), u"second");
  swapped->Release();
  LONG type = 0;
  EXPECT_EQ(proxy->TypeOf(&value, &type), S_OK);
  EXPECT_EQ(type, VT_BSTR);
  EXPECT_EQ(proxy->TypeOf(nullptr, &type), S_OK);
  // The object reports -1 for a null pointer, which differs from the type of any variant. Null
  // therefore arrived as null and not as an empty variant.
  EXPECT_EQ(type, -1);

  // A callback object of the caller, called from the object's side.
  CComPtr<ITestCallback> callback;
  ASSERT_EQ(CComObject<CCallback>::CreateInstance(IID_ITestCallback, reinterpret_cast<void**>(&callback)), S_OK);
  LONG answer = 0;
  // The callback is invoked while this call is still waiting for its reply, since its answer comes
  // back as this call's result. Requests therefore have to be served in both directions at once.
  EXPECT_EQ(proxy->CallBack(callback, 20, &answer), S_OK);
  EXPECT_EQ(answer, 44);  // 20 * 2 + length of "ping"
}

TEST_F(ComWireTest, ErrorInformationTravelsWithTheFailingCall) {
  CComPtr<ITestEcho> echo = NewEcho();
  CComPtr<ITestEcho> proxy = Loopback<ITestEcho>(echo);
  // Clears error information left on this thread by earlier work, so what is read below can only
  // come from the failing call.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(proxy->Fail(E_ACCESSDENIED, CComBSTR(u"Not for you")), E_ACCESSDENIED);
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  CComBSTR description;
  info->GetDescription(&description);
  EXPECT_EQ(description.str(), u"Not for you");
  GUID guid;
  info->GetGUID(&guid);
  // The source of the error is recorded as the interface whose method failed, and it survives the
  // trip together with the description.
  EXPECT_EQ(guid, IID_ITestEcho);
  // Reading consumes it; a later successful call leaves none behind.
  CComPtr<IErrorInfo> again;
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
  LONG sum;
  proxy->Add(1, 1, &sum);
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);

  // An exception thrown by a method fails the call; the object goes on serving.
  EXPECT_EQ(proxy->Fail(comtest::kThrowCode, nullptr), RPC_E_SERVERFAULT);
  EXPECT_EQ(proxy->Add(1, 1, &sum), S_OK);

  CComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(proxy.QueryInterface(&support), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ITestEcho), S_OK);
  // S_FALSE is a success code, so SUCCEEDED would accept it. The answer has to be compared
  // exactly.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ITestChild), S_FALSE);
}

TEST_F(ComWireTest, DispatchInvokesByDispid) {
  CComPtr<ITestEcho> echo = NewEcho();
  CComPtr<ITestEcho> proxy = Loopback<ITestEcho>(echo);
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(proxy.QueryInterface(&dispatch), S_OK);

  OLECHAR add_name[] = u"add";
  LPOLESTR names[] = {add_name};
  DISPID id = 0;
  // The name is found although it is written in lower case, so the lookup ignores case.
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  EXPECT_EQ(id, 1);
  OLECHAR bad_name[] = u"NoSuchMember";
  names[0] = bad_name;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);

  // Arguments are last to first; strings convert to numbers.
  CComVariant args[2] = {CComVariant(u"3"), CComVariant(39)};
  // Because of the reversed order, args[1] (39) is the first parameter and args[0] (the string
  // "3") the second; 39 + 3 gives the 42 expected below. Both are positional, so there are no
  // named arguments.
  DISPPARAMS params{args, nullptr, 2, 0};
  CComVariant result;
  EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 42);

  // Property put and get.
  CComVariant value(u"via dispatch");
  DISPID put_id = DISPID_PROPERTYPUT;
  // A property put passes its new value as a named argument called DISPID_PROPERTYPUT, hence one
  // argument and one name.
  DISPPARAMS put{&value, &put_id, 1, 1};
  EXPECT_EQ(dispatch->Invoke(18, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  result.Clear();
  // The same dispid serves both directions; the flag alone chooses between setting and getting.
  EXPECT_EQ(dispatch->Invoke(18, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(result.bstrVal), u"via dispatch");

  EXPECT_EQ(dispatch->Invoke(999, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_BADPARAMCOUNT);

  // A failing method's error information arrives as the exception.
  CComVariant fail_args[2] = {CComVariant(u"broken"), CComVariant(static_cast<LONG>(E_FAIL))};
  // Also last to first: the HRESULT is the method's first parameter and the text its second.
  DISPPARAMS fail{fail_args, nullptr, 2, 0};
  EXCEPINFO exception{};
  // Invoke itself returns DISP_E_EXCEPTION. The code the method failed with is found in the
  // exception's scode.
  EXPECT_EQ(dispatch->Invoke(8, IID_NULL, 0, DISPATCH_METHOD, &fail, nullptr, &exception, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_FAIL);
  ASSERT_NE(exception.bstrDescription, nullptr);
  EXPECT_EQ(std::u16string(exception.bstrDescription), u"broken");
  // The caller owns the three strings of an EXCEPINFO. SysFreeString ignores null, so fields that
  // were not filled need no check.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
}

TEST_F(ComWireTest, CallsFromManyThreadsRunAtOnce) {
  CComPtr<ITestEcho> echo = NewEcho();
  CComPtr<ITestEcho> proxy = Loopback<ITestEcho>(echo);
  constexpr int kThreads = 8;
  // Failures inside the threads are counted here and checked once after the join, which keeps the
  // thread bodies free of assertions.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // All threads must be inside the object at once for Block to return.
      if (proxy->Block(kThreads) != S_OK) ++wrong;
      for (int i = 0; i < 200; ++i) {
        LONG sum = 0;
        if (proxy->Add(t, i, &sum) != S_OK || sum != t + i) ++wrong;
        // With i below 200, t * 1000 + i is different for every call: thread 3 uses 3000 to 3199
        // and thread 4 starts at 4000. A reply handed to the wrong caller would therefore show as
        // a wrong text.
        std::u16string text = u"thread " + win::FromUtf8(std::to_string(t * 1000 + i));
        CComBSTR out;
        if (proxy->EchoString(CComBSTR(text), &out) != S_OK || out.str() != text) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------- malformed requests
class CRawConnection {
 public:
  // Connects to the endpoint without the proxy code, so a test can send bytes that no proxy would
  // produce. The address is zeroed and one byte less than its size is copied, which keeps the path
  // terminated.
  explicit CRawConnection(const std::string& endpoint) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, endpoint.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Bounds each wait for data to 10 seconds, so a server that neither answers nor hangs up gives
    // a failed read instead of a test that never ends.
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  ~CRawConnection() { ::close(fd_); }
  // ASSERT_TRUE returns from this method only; after a failed write the test itself carries on.
  void SendRaw(const std::vector<BYTE>& bytes) { ASSERT_TRUE(WriteAll(fd_, bytes.data(), bytes.size())); }
  // The id is the same for each request unless the caller gives one. That is enough here because
  // requests are sent one at a time, and Reply does not compare it.
  void Send(BYTE type, const std::vector<BYTE>& body, uint64_t id = 7) { SendRaw(EncodeFrame(type, id, body)); }
  // The HRESULT of the next reply, or nothing when the server dropped us.
  std::optional<HRESULT> Reply() {
    Frame frame;
    // A reply starts with the 4-byte HRESULT, and any results after it are ignored. A timeout, a
    // closed connection, another frame type and a body that is too short all give the same empty
    // answer.
    if (!ReadFrame(fd_, &frame) || frame.type != kFrameReply || frame.body.size() < 4) return std::nullopt;
    LONG hr;
    std::memcpy(&hr, frame.body.data(), 4);
    return hr;
  }

 private:
  int fd_;
};

TEST_F(ComWireTest, MalformedRequestsGetErrorsOrAreDroppedAndServingGoesOn) {
  CComPtr<ITestEcho> echo = NewEcho();
  // Writing a reference is how the test learns the object's id. It also counts a reference for the
  // receiving process, which nobody unmarshals, so the last block has to give it back by hand.
  CWireWriter reference(static_cast<int>(getpid()));
  PutItf(reference, echo, IID_ITestEcho);
  ASSERT_EQ(reference.error(), S_OK);
  CComPtr<ITestEcho> proxy = Loopback<ITestEcho>(echo);
  // The object id sits at the end of the reference, before the IID.
  uint64_t oid;
  // The last 24 bytes are the 8-byte object id followed by the 16-byte IID. Counting from the end
  // avoids depending on the length of the endpoint text.
  std::memcpy(&oid, reference.bytes().data() + reference.bytes().size() - 24, 8);
  std::string endpoint = CExporter::Get().EndpointIfListening();

  // Builds the body of a call: object id, interface id, method slot, then the raw arguments.
  // Passing the arguments as bytes lets each case below damage exactly one part.
  auto call = [&](uint64_t object, ULONG method, const std::vector<BYTE>& args) {
    CWireWriter w;
    w.Pod(object);
    w.Pod(IID_ITestEcho);
    w.Pod(method);
    w.Raw(args.data(), args.size());
    return w.bytes();
  };
  // Arguments for Add(1, 2, ...): two LONGs, then a byte of 1 saying that the out pointer is
  // present. The hand-written argument lists below end with the same byte.
  CWireWriter good_args;
  Put(good_args, static_cast<LONG>(1));
  Put(good_args, static_cast<LONG>(2));
  Put(good_args, static_cast<BYTE>(1));

  {
    CRawConnection raw(endpoint);
    raw.Send(kFrameCall, call(oid, 7, good_args.bytes()));
    EXPECT_EQ(raw.Reply(), S_OK);  // the well-formed request, for reference
    raw.Send(0x55, {1, 2, 3});
    EXPECT_EQ(raw.Reply(), RPC_E_INVALID_DATA);  // unknown request type
    raw.Send(kFrameCall, call(oid ^ 0x5A5A, 7, good_args.bytes()));
    EXPECT_EQ(raw.Reply(), RPC_E_DISCONNECTED);  // unknown object
    // Two bytes arrive where the first LONG alone needs four.
    raw.Send(kFrameCall, call(oid, 7, {1, 0}));
    EXPECT_EQ(raw.Reply(), RPC_E_INVALID_DATA);  // arguments cut short
    // Slots 0 to 2 of every COM interface are QueryInterface, AddRef and Release, so 2 would be a
    // Release outside the counting done for peers.
    raw.Send(kFrameCall, call(oid, 2, {}));
    EXPECT_EQ(raw.Reply(), RPC_E_INVALID_DATA);  // IUnknown's slots are not callable
    raw.Send(kFrameCall, call(oid, 400, {}));
    EXPECT_EQ(raw.Reply(), RPC_E_INVALID_DATA);  // no such method
    // The length reads as 0x7FFFFFF0 in little-endian order, about 2 billion, but only three bytes
    // follow. It has to be checked against what is left before any memory is reserved for it.
    raw.Send(kFrameCall, call(oid, 9, {0xF0, 0xFF, 0xFF, 0x7F, 'a', 0, 1}));
    EXPECT_EQ(raw.Reply(), RPC_E_INVALID_DATA);  // a string longer than the message
    // An array is written as a 16-bit element type (3, VT_I4), a 32-bit lower bound and a 32-bit
    // count, then the elements. Here the count is 0x0FFFFFFF, or 268435455, with a single byte
    // behind it.
    raw.Send(kFrameCall, call(oid, 23, {3, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F, 1}));
    EXPECT_EQ(raw.Reply(), RPC_E_INVALID_DATA);  // an array count beyond the message
    // Bounds whose upper end wraps: an empty array at the smallest lower
    // bound (its upper bound would be the largest LONG) and one element at
    // the largest lower bound.
    raw.Send(kFrameCall, call(oid, 23, {3, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 1}));
    EXPECT_EQ(raw.Reply(), RPC_E_INVALID_DATA);
    raw.Send(kFrameCall, call(oid, 23, {3, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 7, 0, 0, 0, 1}));
    EXPECT_EQ(raw.Reply(), RPC_E_INVALID_DATA);
    // The lower bound is 2147483646 with one element, so the bound just past the end is 2147483647
    // and still fits in a LONG. One higher, as in the request before, does not.
    raw.Send(kFrameCall, call(oid, 23, {3, 0, 0xFE, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 7, 0, 0, 0, 1}));
    EXPECT_EQ(raw.Reply(), S_OK);  // the highest lower bound that still fits
    // Type 13 is VT_UNKNOWN. The array is well formed in itself, with one null object, so the
    // refusal comes from comparing its type with the declared one.
    raw.Send(kFrameCall, call(oid, 23, {13, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(raw.Reply(), RPC_E_INVALID_DATA);  // objects where the interface declares numbers
    // "Your own object" (kind 2) for IsOwnChild: refused when it names
    // another endpoint or an object this process does not export.
    const auto own_object = [&](const std::string& at, uint64_t object) {
      // The reference is laid out as the kind byte, a 16-bit length, the endpoint text, the object
      // id and the IID. The last byte is again the out pointer of the call.
      CWireWriter args;
      args.Pod(static_cast<BYTE>(2));
      args.Pod(static_cast<USHORT>(at.size()));
      args.Raw(at.data(), at.size());
      args.Pod(object);
      args.Pod(IID_ITestChild);
      args.Pod(static_cast<BYTE>(1));
      return call(oid, 29, args.bytes());
    };
    raw.Send(kFrameCall, call(oid, 29, {0, 1}));
    EXPECT_EQ(raw.Reply(), S_OK);  // a null child, for reference
    raw.Send(kFrameCall, own_object(endpoint + "-elsewhere", oid));
    EXPECT_EQ(raw.Reply(), RPC_E_INVALID_DATA);
    raw.Send(kFrameCall, own_object(endpoint, oid ^ 0x5A5A));
    EXPECT_EQ(raw.Reply(), RPC_E_INVALID_DATA);
    // A release needs 12 bytes, an 8-byte object id and a 4-byte count.
    raw.Send(kFrameRelease, {1, 2, 3});
    EXPECT_EQ(raw.Reply(), RPC_E_INVALID_DATA);  // a short release
    CWireWriter release;
    release.Pod(oid);
    release.Pod(static_cast<ULONG>(1000));
    raw.Send(kFrameRelease, release.bytes());
    // The request is refused as a whole: the single reference is still there to be given back in
    // the last block.
    EXPECT_EQ(raw.Reply(), E_INVALIDARG);  // references this peer never held
  }
  {
    CRawConnection raw(endpoint);
    // The first four bytes give a frame length of 0x40000000, which is 1 GiB. No reply is sent for
    // it, unlike the bad requests above, whose frames were intact and left the connection usable.
    std::vector<BYTE> oversized = {0x00, 0x00, 0x00, 0x40, kFrameCall, 0, 0, 0};
    raw.SendRaw(oversized);
    EXPECT_EQ(raw.Reply(), std::nullopt);  // dropped
  }
  {
    CRawConnection raw(endpoint);
    std::vector<BYTE> frame = EncodeFrame(kFrameCall, 1, call(oid, 7, good_args.bytes()));
    // Five bytes are missing, so the server is still waiting for the rest when the destructor
    // closes the socket. No reply is awaited; the Add at the end of the test shows that serving
    // goes on.
    frame.resize(frame.size() - 5);
    raw.SendRaw(frame);  // truncated, then the connection ends
  }
  {
    // The reference taken above to learn the object's id goes back.
    CRawConnection raw(endpoint);
    CWireWriter release;
    release.Pod(oid);
    release.Pod(static_cast<ULONG>(1));
    raw.Send(kFrameRelease, release.bytes());
    // Succeeds on a new connection, so the reference is not tied to the connection that gives it
    // back. If it stayed out, the echo object would outlive the test.
    EXPECT_EQ(raw.Reply(), S_OK);
  }
  LONG sum = 0;
  EXPECT_EQ(proxy->Add(20, 22, &sum), S_OK);
  EXPECT_EQ(sum, 42);
}

// ---------------------------------------------------------------- streams and the global table
TEST_F(ComWireTest, TableStrongStreamsUnmarshalManyTimesUntilReleased) {
  CComPtr<ITestEcho> echo = NewEcho();
  CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  // MSHLFLAGS_TABLESTRONG keeps the object alive and lets the data be unmarshalled any number of
  // times, until CoReleaseMarshalData ends it.
  ASSERT_EQ(CoMarshalInterface(stream, IID_ITestEcho, echo, MSHCTX_INPROC, nullptr, MSHLFLAGS_TABLESTRONG), S_OK);
  IUnknown* raw_echo = echo;
  echo.Release();  // the stream's data holds its own reference

  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // The threads share one stream and thus one position, and a clone starts where the
        // original stands. Rewinding and cloning therefore happen under one lock; after that each
        // thread reads its own clone.
        static std::mutex seek_lock;
        CComPtr<IStream> clone;
        {
          std::lock_guard<std::mutex> guard(seek_lock);
          LARGE_INTEGER zero{};
          stream->Seek(zero, STREAM_SEEK_SET, nullptr);
          stream->Clone(&clone);
        }
        CComPtr<ITestEcho> copy;
        LONG sum = 0;
        if (CoUnmarshalInterface(clone, IID_ITestEcho, reinterpret_cast<void**>(&copy)) == S_OK &&
            copy->Add(i, 1, &sum) == S_OK && sum == i + 1)
          ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads with 25 rounds each.
  EXPECT_EQ(good, 100);
  (void)raw_echo;

  LARGE_INTEGER zero{};
  // Both unmarshalling and releasing read from the current position, so the stream is rewound
  // before each of them.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(CoReleaseMarshalData(stream), S_OK);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  CComPtr<ITestEcho> gone;
  // The bytes in the stream are unchanged and still readable, but what they refer to is gone. That
  // is reported as a disconnected object, not as bad data.
  EXPECT_EQ(CoUnmarshalInterface(stream, IID_ITestEcho, reinterpret_cast<void**>(&gone)), CO_E_OBJNOTCONNECTED);

  // Normal marshalling between threads: one unmarshal.
  CComPtr<ITestEcho> other = NewEcho();
  IStream* thread_stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_ITestEcho, other, &thread_stream), S_OK);
  std::thread([&] {
    CComPtr<ITestEcho> on_thread;
    // This call releases the stream whether or not it succeeds, which is why the stream is a raw
    // pointer and is not released here.
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(thread_stream, IID_ITestEcho, reinterpret_cast<void**>(&on_thread)), S_OK);
    LONG sum = 0;
    EXPECT_EQ(on_thread->Add(1, 1, &sum), S_OK);
  }).join();

  // Garbage in a stream is refused.
  CComPtr<IStream> junk;
  CreateStreamOnHGlobal(nullptr, TRUE, &junk);
  junk->Write("not marshalled data at all", 26, nullptr);
  // Writing leaves the position at the end. Without the rewind the read would find no data at all,
  // and the refusal would say nothing about the junk.
  junk->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_TRUE(FAILED(CoUnmarshalInterface(junk, IID_ITestEcho, reinterpret_cast<void**>(&gone))));
}

TEST_F(ComWireTest, GlobalInterfaceTableHandsObjectsToOtherThreads) {
  CComPtr<IGlobalInterfaceTable> table;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                             reinterpret_cast<void**>(&table)),
            S_OK);
  DWORD cookie = 0;
  {
    CComPtr<ITestEcho> echo = NewEcho();
    // The local pointer goes away with this block, so from here on the table's own reference is
    // what keeps the object alive for the other thread.
    ASSERT_EQ(table->RegisterInterfaceInGlobal(echo, IID_ITestEcho, &cookie), S_OK);
  }
  std::thread([&] {
    CComPtr<ITestEcho> echo;
    ASSERT_EQ(table->GetInterfaceFromGlobal(cookie, IID_ITestEcho, reinterpret_cast<void**>(&echo)), S_OK);
    LONG sum = 0;
    EXPECT_EQ(echo->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(sum, 5);
  }).join();
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), S_OK);
  // The first revoke used up the cookie and dropped the table's reference, so a second one finds
  // nothing to revoke.
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
}

// ---------------------------------------------------------------- class objects of this process
TEST_F(ComWireTest, ClassObjectsRegisteredHereServeThisProcessItself) {
  const CLSID clsid = {0x5C1F7A10, 0x2B7E, 0x4C55, {0x9E, 0x0B, 0x6B, 0x1D, 0x2F, 0x0A, 0x10, 0xD1}};
  WCHAR text[40];
  StringFromGUID2(clsid, text, 40);
  // The file named after the class id is the visible sign that the class is offered to other
  // processes. The test follows it through the suspended, resumed and revoked states.
  std::filesystem::path class_file =
      std::filesystem::path(EndpointFolder()) / ("class-" + win::ToUtf8(win::WideView(text)));
  auto* factory = new win::atl::CComClassFactorySingleton<CTestEcho>();
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie),
            S_OK);
  // The registration holds its own reference to the factory, so the one from `new` can go.
  factory->Release();
  EXPECT_FALSE(std::filesystem::exists(class_file));  // suspended: not offered to other processes

  // The server's own activation gets the object itself, not a proxy.
  CComPtr<ITestEcho> first, second;
  ASSERT_EQ(first.CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  ASSERT_EQ(second.CoCreateInstance(clsid, nullptr, CLSCTX_ALL), S_OK);
  // The singleton factory hands out one shared object, and both activations get the same direct
  // pointer even though they asked with different contexts.
  EXPECT_EQ(static_cast<ITestEcho*>(first), static_cast<ITestEcho*>(second));
  CComBSTR caller;
  first->CallerName(&caller);
  EXPECT_EQ(caller.str(), u"(in-process)");
  // Singletons refuse aggregation.
  CComPtr<IClassFactory> class_object;
  ASSERT_EQ(
      CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&class_object)),
      S_OK);
  CComPtr<IUnknown> aggregate;
  // IID_IUnknown is the one interface an aggregating caller may ask for, so the refusal is due to
  // the singleton and not to the requested interface.
  EXPECT_EQ(class_object->CreateInstance(first, IID_IUnknown, reinterpret_cast<void**>(&aggregate)),
            CLASS_E_NOAGGREGATION);
  class_object.Release();

  EXPECT_EQ(CoResumeClassObjects(), S_OK);
  EXPECT_TRUE(std::filesystem::exists(class_file));
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_FALSE(std::filesystem::exists(class_file));
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  CComPtr<ITestEcho> none;
  // `first` and `second` still hold the object, but without a registration the class can no longer
  // be found.
  EXPECT_EQ(none.CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);
}

// An outer object that aggregates an echo object.
class COuter final : public ITestCallback {
 public:
  // `inner_` is the aggregated object's own IUnknown. It is a plain pointer that owns one
  // reference, given back here when the outer object goes.
  ~COuter() {
    if (inner_) inner_->Release();
  }
  // The outer object answers for its own two interfaces and passes other requests to the inner
  // one. Interfaces obtained that way count on the outer object, so holding one of them keeps both
  // objects alive.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_ITestCallback) {
      *object = static_cast<ITestCallback*>(this);
      AddRef();
      return S_OK;
    }
    return inner_ ? inner_->QueryInterface(iid, object) : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local, because the member no longer exists after `delete this`.
    ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Notify(LONG value, BSTR, LONG* answer) override {
    *answer = value;
    return S_OK;
  }
  IUnknown* inner_ = nullptr;
  std::atomic<ULONG> refs_{1};
};

TEST_F(ComWireTest, OrdinaryFactoriesAggregateIntoAnOuterObject) {
  auto* factory = new win::atl::CComClassFactory<CTestEcho>();
  auto* outer = new COuter();
  void* wrong = nullptr;
  // An aggregating caller must ask for IUnknown, since that is the only interface of the inner
  // object that does not delegate to the outer one. Anything else is refused.
  EXPECT_EQ(factory->CreateInstance(outer, IID_ITestEcho, &wrong), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&outer->inner_)), S_OK);
  factory->Release();
  {
    CComPtr<ITestEcho> echo;
    ASSERT_EQ(outer->QueryInterface(IID_ITestEcho, reinterpret_cast<void**>(&echo)), S_OK);
    LONG sum = 0;
    EXPECT_EQ(echo->Add(3, 4, &sum), S_OK);
    EXPECT_EQ(sum, 7);
    // The inner object's interfaces answer for the outer object.
    CComPtr<ITestCallback> back;
    EXPECT_EQ(echo->QueryInterface(IID_ITestCallback, reinterpret_cast<void**>(&back)), S_OK);
    // The request went to the inner object's interface, which passed it to the outer object, so
    // the outer object's own pointer comes back.
    EXPECT_EQ(static_cast<ITestCallback*>(back), static_cast<ITestCallback*>(outer));
    EXPECT_EQ(outer->refs_, 3u);  // this test's, `echo`'s and `back`'s
  }
  outer->Release();  // takes the inner object with it
}

std::atomic<int> g_failing_constructions{0};
class CFailingEcho : public CTestEcho {
 public:
  // Runs when the object is created, and its failure becomes the result of CreateInstance. The
  // counter shows how often a creation was really attempted.
  HRESULT FinalConstruct() {
    ++g_failing_constructions;
    return E_ACCESSDENIED;
  }
};

TEST_F(ComWireTest, SingletonFactoriesRememberAFailedCreation) {
  // The counter is global and is not reset, so the check below compares against its value at the
  // start.
  int constructions_before = g_failing_constructions;
  auto* factory = new win::atl::CComClassFactorySingleton<CFailingEcho>();
  CComPtr<ITestEcho> echo;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestEcho, reinterpret_cast<void**>(&echo)), E_ACCESSDENIED);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestEcho, reinterpret_cast<void**>(&echo)), E_ACCESSDENIED);
  // Two requests but one construction: the second E_ACCESSDENIED is the remembered result of the
  // first attempt.
  EXPECT_EQ(g_failing_constructions, constructions_before + 1);
  EXPECT_FALSE(echo);
  factory->Release();
}

// A class whose creation may succeed later asks to be tried again.
std::atomic<int> g_retry_constructions{0};
class CRetryingEcho : public CTestEcho {
 public:
  // Singleton factories look at this flag. With it set, a failed creation is not remembered and
  // the next request constructs again.
  static constexpr bool kRetryFailedCreation = true;
  HRESULT FinalConstruct() { return ++g_retry_constructions == 1 ? E_ACCESSDENIED : S_OK; }
};

TEST_F(ComWireTest, SingletonFactoriesMayTryAFailedCreationAgain) {
  auto* factory = new win::atl::CComClassFactorySingleton<CRetryingEcho>();
  {
    CComPtr<ITestEcho> echo;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestEcho, reinterpret_cast<void**>(&echo)), E_ACCESSDENIED);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestEcho, reinterpret_cast<void**>(&echo)), S_OK);
    CComPtr<ITestEcho> again;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestEcho, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(static_cast<ITestEcho*>(echo), static_cast<ITestEcho*>(again));
    // The first request fails (1), the second constructs again and succeeds (2), and the third
    // gets the existing object without another construction.
    EXPECT_EQ(g_retry_constructions, 2);
  }
  factory->Release();
}

// ---------------------------------------------------------------- registration scripts
TEST(ComRegistrarTest, ScriptsRegisterAndUnregister) {
  // The script covers the forms the parser has to know: default values after a key name, named
  // values with `val`, strings (s) and numbers (d), and the NoRemove and ForceRemove prefixes.
  // Inside a string, '' stands for one quote and %% for one percent sign, while %NAME% is replaced
  // from the map.
  const std::u16string script =
      u"HKCR\n"
      u"{\n"
      u"  Calvorix.ScriptTest.1 = s 'Script Test'\n"
      u"  {\n"
      u"    CLSID = s '{5C1F7A10-2B7E-4C55-9E0B-6B1D2F0A10FF}'\n"
      u"  }\n"
      u"  NoRemove CLSID\n"
      u"  {\n"
      u"    ForceRemove {5C1F7A10-2B7E-4C55-9E0B-6B1D2F0A10FF} = s 'Script Test'\n"
      u"    {\n"
      u"      LocalServer32 = s '%Module%'\n"
      u"      val AppID = s '%APPID%'\n"
      u"      val Count = d 12\n"
      u"      val Quoted = s 'it''s 100%%'\n"
      u"    }\n"
      u"  }\n"
      u"}\n";
  // The script writes %Module% while the map says MODULE, so names are matched without regard to
  // case. The value contains quotes and a space, which must arrive unchanged. APPID is known but
  // empty, and that is accepted, unlike an unknown name.
  std::map<std::u16string, std::u16string> map = {{u"MODULE", u"\"/opt/x y/Server.exe\""}, {u"APPID", u""}};
  ASSERT_EQ(win::atl::UpdateRegistryFromScript(script, map, true), S_OK);
  const std::u16string key = u"CLSID\\{5C1F7A10-2B7E-4C55-9E0B-6B1D2F0A10FF}";
  std::u16string value;
  EXPECT_EQ(win::registry::GetString(HKEY_CLASSES_ROOT, key + u"\\LocalServer32", u"", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, u"\"/opt/x y/Server.exe\"");
  EXPECT_EQ(win::registry::GetString(HKEY_CLASSES_ROOT, key, u"Quoted", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, u"it's 100%");
  DWORD count = 0;
  EXPECT_EQ(win::registry::GetDword(HKEY_CLASSES_ROOT, key, u"Count", &count), ERROR_SUCCESS);
  EXPECT_EQ(count, 12u);
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(u"Calvorix.ScriptTest.1", &clsid), S_OK);
  // A version-independent ProgID that only names its current version.
  ASSERT_EQ(win::registry::SetString(HKEY_CLASSES_ROOT, u"Calvorix.ScriptTest\\CurVer", u"", u"Calvorix.ScriptTest.1"),
            ERROR_SUCCESS);
  CLSID by_current = GUID_NULL;
  // The name has no CLSID of its own. The lookup reads CurVer, goes on to Calvorix.ScriptTest.1
  // and takes the CLSID found there.
  EXPECT_EQ(CLSIDFromProgID(u"Calvorix.ScriptTest", &by_current), S_OK);
  EXPECT_EQ(by_current, clsid);
  LPOLESTR prog_id = nullptr;
  EXPECT_EQ(ProgIDFromCLSID(clsid, &prog_id), REGDB_E_CLASSNOTREG);  // the script wrote no ProgID value
  EXPECT_EQ(prog_id, nullptr);

  // A malformed script changes nothing.
  EXPECT_EQ(win::atl::UpdateRegistryFromScript(u"HKCR { Broken = s 'x' { ", map, true), E_INVALIDARG);
  // UNKNOWN is not in the map, so the script is refused rather than having the name replaced by
  // nothing.
  EXPECT_EQ(win::atl::UpdateRegistryFromScript(u"HKCR { %UNKNOWN% }", map, true), E_INVALIDARG);

  // The same script with false as the last argument removes what it registered, so it must be
  // given again in full.
  ASSERT_EQ(win::atl::UpdateRegistryFromScript(script, map, false), S_OK);
  EXPECT_NE(win::registry::GetString(HKEY_CLASSES_ROOT, key + u"\\LocalServer32", u"", &value), ERROR_SUCCESS);
  EXPECT_EQ(CLSIDFromProgID(u"Calvorix.ScriptTest.1", &clsid), CO_E_CLASSSTRING);
  HKEY clsid_root = nullptr;
  // The CLSID key is shared by all registered classes. Removing it along with this one class would
  // unregister the others too.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &clsid_root), ERROR_SUCCESS);  // NoRemove
  if (clsid_root) RegCloseKey(clsid_root);
}

}  // namespace
