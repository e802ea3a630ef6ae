// The test objects (see EchoObject.h).
#include "platform/com/tests/EchoObject.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <stdexcept>

#include "win/text.h"

namespace comtest {

using win::atl::CComBSTR;
using win::atl::CComObject;

namespace {
// Implements the echo object and its child, whose methods mostly hand arguments back so that a
// client can check how each kind travels. Constructors and destructors of both classes keep one
// live count for the module, which lets tests see lost or leaked references. The rendezvous state
// is shared by all echo objects, while names and the kept callback belong to one object and are
// guarded by its mutex. A child holds a reference to its parent, so an echo object outlives its
// children.
std::atomic<LONG> g_live{0};

// Copies by byte length, so embedded nulls and odd byte counts survive; EchoBytes depends on this.
// Null stays null.
BSTR CopyBstr(BSTR b) { return b ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(b), SysStringByteLen(b)) : nullptr; }

// A rendezvous of `callers` threads inside Block at once.
std::mutex g_block_mutex;
std::condition_variable g_block_cv;
LONG g_block_arrived = 0;
// Goes up once per completed rendezvous, so a waiter can tell its own release from a spurious
// wakeup.
unsigned g_block_generation = 0;
}  // namespace

LONG LiveObjectCount() { return g_live; }

CTestEcho::CTestEcho() { ++g_live; }
CTestEcho::~CTestEcho() { --g_live; }

HRESULT CTestEcho::Add(LONG a, LONG b, LONG* sum) {
  if (!sum) return E_POINTER;
  // Wraps around as the caller's machine would, whatever a peer sends.
  *sum = static_cast<LONG>(static_cast<ULONG>(a) + static_cast<ULONG>(b));
  return S_OK;
}

HRESULT CTestEcho::Scalars(SHORT s, USHORT us, ULONG ul, LONGLONG h, BYTE b, VARIANT_BOOL flag, DOUBLE d, DATE when,
                           FLOAT f, ETestColour colour, BSTR* summary) {
  if (!summary) return E_POINTER;
  char text[256];
  // The flag prints as a number, so VARIANT_TRUE appears as -1. Output is bounded by the buffer,
  // and a very large double can fill it.
  snprintf(text, sizeof(text), "%d %u %u %lld %u %d %.3f %.3f %.2f %d", s, us, ul, static_cast<long long>(h), b, flag,
           d, when, static_cast<double>(f), static_cast<int>(colour));
  *summary = CComBSTR(win::FromUtf8(text)).Detach();
  return S_OK;
}

HRESULT CTestEcho::EchoString(BSTR text, BSTR* echoed) {
  if (!echoed) return E_POINTER;
  *echoed = CopyBstr(text);
  return S_OK;
}

HRESULT CTestEcho::EchoBytes(BSTR bytes, BSTR* echoed) { return EchoString(bytes, echoed); }

HRESULT CTestEcho::EchoVariant(VARIANT value, VARIANT* echoed) {
  if (!echoed) return E_POINTER;
  // VariantCopy clears its destination first, so the out value must be a valid empty variant by
  // then.
  VariantInit(echoed);
  return VariantCopy(echoed, &value);
}

HRESULT CTestEcho::EchoGuid(GUID value, GUID* echoed) {
  if (!echoed) return E_POINTER;
  *echoed = value;
  return S_OK;
}

HRESULT CTestEcho::InOut(LONG* counter, BSTR* text) {
  if (!counter || !text) return E_POINTER;
  *counter = static_cast<LONG>(static_cast<ULONG>(*counter) + 1u);
  // The old text is copied before it is freed, because the new string is built from it. Null
  // counts as empty and comes back as "!".
  std::u16string value = *text ? std::u16string(*text, SysStringLen(*text)) : std::u16string();
  SysFreeString(*text);
  *text = CComBSTR(value + u"!").Detach();
  return S_OK;
}

HRESULT CTestEcho::Fail(LONG code, BSTR description) {
  if (code == kThrowCode) throw std::runtime_error("a method that throws");
  std::u16string text = description ? std::u16string(description, SysStringLen(description)) : u"";
  // Clsid() is virtual, so a derived class reports the error under its own class.
  return win::atl::ReportError(Clsid(), IID_ITestEcho, text, code);
}

HRESULT CTestEcho::CreateChild(BSTR name, ITestChild** child) {
  if (!child) return E_POINTER;
  // The child receives this object as its parent and keeps a reference to it.
  return CComObject<CTestChild>::CreateInstance(IID_ITestChild, reinterpret_cast<void**>(child), name,
                                                static_cast<ITestEcho*>(this));
}

HRESULT CTestEcho::CallBack(ITestCallback* callback, LONG value, LONG* answer) {
  if (!callback || !answer) return E_POINTER;
  // The text has four characters; a callback answering value plus 1000 per character turns 7 into
  // 4007.
  CComBSTR text(u"ping");
  return callback->Notify(value, text, answer);
}

HRESULT CTestEcho::GetObject(REFIID iid, void** object) {
  return static_cast<ITestEcho*>(this)->QueryInterface(iid, object);
}

HRESULT CTestEcho::ProcessId(LONG* pid) {
  if (!pid) return E_POINTER;
  *pid = static_cast<LONG>(getpid());
  return S_OK;
}

HRESULT CTestEcho::CallerName(BSTR* name) {
  if (!name) return E_POINTER;
  IServerSecurity* security = nullptr;
  HRESULT hr = CoGetCallContext(IID_IServerSecurity, reinterpret_cast<void**>(&security));
  // Without a call context no remote call is being served, so the caller is in this process.
  if (FAILED(hr)) {
    *name = CComBSTR(u"(in-process)").Detach();
    return S_OK;
  }
  void* privileges = nullptr;
  // The privileges value is read as the caller's name. It is not ours to keep, so it is copied
  // before the security object is released.
  security->QueryBlanket(nullptr, nullptr, nullptr, nullptr, nullptr, &privileges, nullptr);
  *name = SysAllocString(static_cast<const OLECHAR*>(privileges));
  security->Release();
  return S_OK;
}

HRESULT CTestEcho::LiveObjects(LONG* count) {
  if (!count) return E_POINTER;
  *count = g_live;
  return S_OK;
}

HRESULT CTestEcho::Block(LONG callers) {
  std::unique_lock<std::mutex> lock(g_block_mutex);
  unsigned generation = g_block_generation;
  // With callers at 6, five threads wait and the sixth resets the count, starts a new generation
  // and wakes them. A value of 1 or less does not wait when nobody else is waiting.
  if (++g_block_arrived >= callers) {
    g_block_arrived = 0;
    ++g_block_generation;
    g_block_cv.notify_all();
    return S_OK;
  }
  // The wait gives up the mutex, which lets the other callers arrive.
  bool met = g_block_cv.wait_for(lock, std::chrono::seconds(30), [&] { return g_block_generation != generation; });
  // A caller that timed out takes itself off the count, or a later group would be released one
  // thread short.
  if (!met) --g_block_arrived;
  return met ? S_OK : E_FAIL;
}

HRESULT CTestEcho::MakeArray(LONG count, SAFEARRAY** names) {
  if (!names) return E_POINTER;
  if (count < 0) return E_INVALIDARG;
  // A server that breaks its interface: numbers where names were promised.
  if (count == kMakeArrayOfWrongType) {
    *names = SafeArrayCreateVector(VT_I4, 0, 2);
    return *names ? S_OK : E_OUTOFMEMORY;
  }
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(count));
  if (!array) return E_OUTOFMEMORY;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR item(u"name" + win::FromUtf8(std::to_string(i)));
    // The array stores its own copy of the string, so item still frees its own.
    SafeArrayPutElement(array, &i, static_cast<BSTR>(item));
  }
  *names = array;
  return S_OK;
}

HRESULT CTestEcho::SumArray(SAFEARRAY* numbers, LONG* sum) {
  if (!sum) return E_POINTER;
  *sum = 0;
  if (!numbers) return S_OK;
  // These defaults describe an empty range, so the loop does not run if neither bound is read.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(numbers, 1, &lower);
  SafeArrayGetUBound(numbers, 1, &upper);
  for (LONG i = lower; i <= upper; ++i) {
    LONG value = 0;
    SafeArrayGetElement(numbers, &i, &value);
    *sum = static_cast<LONG>(static_cast<ULONG>(*sum) + static_cast<ULONG>(value));
  }
  return S_OK;
}

HRESULT CTestEcho::get_Name(BSTR* name) {
  if (!name) return E_POINTER;
  // Copying under the lock keeps put_Name from replacing the string midway.
  std::lock_guard<std::mutex> guard(mutex_);
  *name = name_.Copy();
  return S_OK;
}

HRESULT CTestEcho::put_Name(BSTR name) {
  std::lock_guard<std::mutex> guard(mutex_);
  name_.Attach(CopyBstr(name));
  return S_OK;
}

HRESULT CTestEcho::KeepCallback(ITestCallback* callback) {
  std::lock_guard<std::mutex> guard(mutex_);
  kept_ = callback;
  return S_OK;
}

// The value becomes the child's name and the child is replaced by a new
// one named after the old value.
HRESULT CTestEcho::Swap(VARIANT* value, ITestChild** child) {
  if (!value || !child) return E_POINTER;
  CComBSTR old_name;
  // With no child given, the old name stays null and value ends as a null string.
  if (*child) (*child)->GetName(&old_name);
  VARIANT as_text;
  VariantInit(&as_text);
  // Converting into a separate variant leaves both in/out arguments untouched if this or the
  // child's creation fails. For example, 42 with a child named "kid" yields a child named "42" and
  // the value "kid".
  if (FAILED(VariantChangeType(&as_text, value, 0, VT_BSTR))) return DISP_E_TYPEMISMATCH;
  ITestChild* replacement = nullptr;
  HRESULT hr = CreateChild(as_text.bstrVal, &replacement);
  VariantClear(&as_text);
  if (FAILED(hr)) return hr;
  if (*child) (*child)->Release();
  *child = replacement;
  VariantClear(value);
  value->vt = VT_BSTR;
  value->bstrVal = old_name.Detach();
  return S_OK;
}

HRESULT CTestEcho::TypeOf(VARIANT* value, LONG* type) {
  if (!type) return E_POINTER;
  *type = value ? value->vt : -1;
  return S_OK;
}

// The cast finds only a real CTestChild, so a proxy or a null pointer answers false.
HRESULT CTestEcho::IsOwnChild(ITestChild* child, VARIANT_BOOL* own) {
  if (!own) return E_POINTER;
  *own = dynamic_cast<CTestChild*>(child) != nullptr ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

CTestChild::CTestChild(BSTR name, ITestEcho* parent) : name_(name), parent_(parent) { ++g_live; }
CTestChild::~CTestChild() { --g_live; }

HRESULT CTestChild::GetName(BSTR* name) {
  if (!name) return E_POINTER;
  std::lock_guard<std::mutex> guard(mutex_);
  *name = name_.Copy();
  return S_OK;
}

// The parent is set at construction and not changed afterwards, so no lock is taken. The caller
// gets a reference of its own.
HRESULT CTestChild::GetParent(ITestEcho** parent) {
  if (!parent) return E_POINTER;
  *parent = parent_;
  (*parent)->AddRef();
  return S_OK;
}

HRESULT CTestChild::Rename(BSTR name) {
  std::lock_guard<std::mutex> guard(mutex_);
  name_ = CComBSTR(name);
  return S_OK;
}

}  // namespace comtest
