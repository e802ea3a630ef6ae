// The test objects served by the COM runtime's test server program and
// test in-process library: an echo object with one method per argument
// kind, its singleton and in-process variants, and a child object.
#pragma once

#include "ComTest.h"
#include "win/atl.h"

namespace comtest {

// `MakeArray` of this count answers an array of numbers, breaking its
// interface, so that tests see what a client makes of it.
constexpr LONG kMakeArrayOfWrongType = 0x7FFF;

class CTestEcho : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CTestEcho, ITestEcho>,
                                                  win::atl::ISupportErrorInfoImpl<ITestEcho>> {
 public:
  CTestEcho();
  ~CTestEcho() override;
  virtual const CLSID& Clsid() const { return CLSID_TestEcho; }

  HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) override;
  HRESULT STDMETHODCALLTYPE Scalars(SHORT s, USHORT us, ULONG ul, LONGLONG h, BYTE b, VARIANT_BOOL flag, DOUBLE d,
                                    DATE when, FLOAT f, ETestColour colour, BSTR* summary) override;
  HRESULT STDMETHODCALLTYPE EchoString(BSTR text, BSTR* echoed) override;
  HRESULT STDMETHODCALLTYPE EchoBytes(BSTR bytes, BSTR* echoed) override;
  HRESULT STDMETHODCALLTYPE EchoVariant(VARIANT value, VARIANT* echoed) override;
  HRESULT STDMETHODCALLTYPE EchoGuid(GUID value, GUID* echoed) override;
  HRESULT STDMETHODCALLTYPE InOut(LONG* counter, BSTR* text) override;
  HRESULT STDMETHODCALLTYPE Fail(LONG code, BSTR description) override;
  HRESULT STDMETHODCALLTYPE CreateChild(BSTR name, ITestChild** child) override;
  HRESULT STDMETHODCALLTYPE CallBack(ITestCallback* callback, LONG value, LONG* answer) override;
  HRESULT STDMETHODCALLTYPE GetObject(REFIID iid, void** object) override;
  HRESULT STDMETHODCALLTYPE ProcessId(LONG* pid) override;
  HRESULT STDMETHODCALLTYPE CallerName(BSTR* name) override;
  HRESULT STDMETHODCALLTYPE LiveObjects(LONG* count) override;
  HRESULT STDMETHODCALLTYPE Block(LONG callers) override;
  HRESULT STDMETHODCALLTYPE MakeArray(LONG count, SAFEARRAY** names) override;
  HRESULT STDMETHODCALLTYPE SumArray(SAFEARRAY* numbers, LONG* sum) override;
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override;
  HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override;
  HRESULT STDMETHODCALLTYPE KeepCallback(ITestCallback* callback) override;
  HRESULT STDMETHODCALLTYPE Swap(VARIANT* value, ITestChild** child) override;
  HRESULT STDMETHODCALLTYPE TypeOf(VARIANT* value, LONG* type) override;
  // Whether `child` is a child object of this process itself (not a proxy).
  HRESULT STDMETHODCALLTYPE IsOwnChild(ITestChild* child, VARIANT_BOOL* own) override;

 private:
  std::mutex mutex_;
  win::atl::CComBSTR name_;
  win::atl::CComPtr<ITestCallback> kept_;
};

class CTestSingleton : public CTestEcho {
 public:
  const CLSID& Clsid() const override { return CLSID_TestSingleton; }
};

class CTestInproc : public CTestEcho {
 public:
  const CLSID& Clsid() const override { return CLSID_TestInproc; }
};

class CTestService : public CTestEcho {
 public:
  const CLSID& Clsid() const override { return CLSID_TestService; }
};

class CTestChild : public win::atl::CComObjectRoot<ITestChildEx> {
 public:
  CTestChild(BSTR name, ITestEcho* parent);
  ~CTestChild() override;
  HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override;
  HRESULT STDMETHODCALLTYPE GetParent(ITestEcho** parent) override;
  HRESULT STDMETHODCALLTYPE Rename(BSTR name) override;

 private:
  std::mutex mutex_;
  win::atl::CComBSTR name_;
  win::atl::CComPtr<ITestEcho> parent_;
};

// Fail with this code throws a C++ exception out of the method.
inline constexpr LONG kThrowCode = 0x0BAD0BAD;

// Objects of this module alive now (echo objects and children).
LONG LiveObjectCount();

}  // namespace comtest
