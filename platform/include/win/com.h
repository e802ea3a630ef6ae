// The COM runtime: apartments, activation (in-process libraries, local
// servers reached over Unix sockets in the prefix's run/ folder), class
// objects, marshalling, the global interface table, error information,
// IDispatch and call security. Implemented by the `com` module.
//
// Interfaces of the suite are written in interfaces/*.idl; the generator
// turns them into headers that include this one, and into proxies and stubs
// that register themselves with the runtime (win/comproxy.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "win/core.h"
#include "win/errors.h"
#include "win/oleauto.h"
#include "win/types.h"
#include "win/unknwn.h"

// ---------------------------------------------------------------- constants
using DISPID = LONG;
using MEMBERID = DISPID;
using REGCLS = DWORD;
using CLSCTX = DWORD;

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
inline constexpr DWORD REGCLS_SUSPENDED = 4;
inline constexpr DWORD REGCLS_SURROGATE = 8;

inline constexpr DWORD MSHCTX_LOCAL = 0;
inline constexpr DWORD MSHCTX_NOSHAREDMEM = 1;
inline constexpr DWORD MSHCTX_DIFFERENTMACHINE = 2;
inline constexpr DWORD MSHCTX_INPROC = 3;
inline constexpr DWORD MSHLFLAGS_NORMAL = 0;
inline constexpr DWORD MSHLFLAGS_TABLESTRONG = 1;
inline constexpr DWORD MSHLFLAGS_TABLEWEAK = 2;
inline constexpr DWORD MSHLFLAGS_NOPING = 4;

inline constexpr DWORD RPC_C_AUTHN_NONE = 0;
inline constexpr DWORD RPC_C_AUTHN_WINNT = 10;
inline constexpr DWORD RPC_C_AUTHN_DEFAULT = 0xFFFFFFFFu;
inline constexpr DWORD RPC_C_AUTHZ_NONE = 0;
inline constexpr DWORD RPC_C_AUTHZ_NAME = 1;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_NONE = 1;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CONNECT = 2;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT = 4;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT_INTEGRITY = 5;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT_PRIVACY = 6;
inline constexpr DWORD RPC_C_IMP_LEVEL_DEFAULT = 0;
inline constexpr DWORD RPC_C_IMP_LEVEL_ANONYMOUS = 1;
inline constexpr DWORD RPC_C_IMP_LEVEL_IDENTIFY = 2;
inline constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
inline constexpr DWORD RPC_C_IMP_LEVEL_DELEGATE = 4;
inline constexpr DWORD EOAC_NONE = 0;
inline constexpr DWORD SEC_WINNT_AUTH_IDENTITY_ANSI = 1;
inline constexpr DWORD SEC_WINNT_AUTH_IDENTITY_UNICODE = 2;

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

// HRESULTs of the runtime that errors.h does not carry.
inline constexpr HRESULT CO_S_NOTALLINTERFACES = 0x00080012;
inline constexpr HRESULT CO_E_OBJNOTCONNECTED = static_cast<HRESULT>(0x800401FDu);
inline constexpr HRESULT CO_E_APPNOTFOUND = static_cast<HRESULT>(0x800401F5u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
inline constexpr HRESULT CO_E_OBJNOTREG = static_cast<HRESULT>(0x800401FBu);
inline constexpr HRESULT CO_E_NOT_SUPPORTED = static_cast<HRESULT>(0x80004021u);
inline constexpr HRESULT REGDB_E_IIDNOTREG = static_cast<HRESULT>(0x80040155u);
inline constexpr HRESULT RPC_E_CALL_COMPLETE = static_cast<HRESULT>(0x80010117u);
inline constexpr HRESULT RPC_E_SERVERCALL_RETRYLATER = static_cast<HRESULT>(0x8001010Au);
inline constexpr HRESULT RPC_E_TOO_LATE = static_cast<HRESULT>(0x80010119u);
inline constexpr HRESULT RPC_E_NO_GOOD_SECURITY_PACKAGES = static_cast<HRESULT>(0x8001011Au);

// ---------------------------------------------------------------- interface ids
namespace win::com {
// The IID of an interface type: IidOf<IClassFactory>(). Generated headers
// and the declarations below specialise InterfaceTraits.
template <typename T>
struct InterfaceTraits;
template <typename T>
constexpr const IID& IidOf() {
  return InterfaceTraits<T>::iid;
}
}  // namespace win::com

// `base_type` is the interface `type` derives from (IUnknown for IUnknown).
#define CALVORIX_DECLARE_INTERFACE(type, iid_value, base_type) \
  template <>                                                  \
  struct win::com::InterfaceTraits<type> {                     \
    static constexpr const IID& iid = iid_value;               \
    using base = base_type;                                    \
  };

inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistStream = {0x00000109, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IGlobalInterfaceTable = {0x00000146, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IServerSecurity = {0x0000013E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClientSecurity = {0x0000013D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IObjectSafety = {0xCB5BDC81, 0x93C1, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr CLSID CLSID_StdGlobalInterfaceTable = {0x00000323, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The automation marshaller named by ProxyStubClsid32 of dual interfaces.
inline constexpr CLSID CLSID_PSOAInterface = {0x00020424, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// ---------------------------------------------------------------- structures
struct COAUTHIDENTITY {
  USHORT* User;
  ULONG UserLength;
  USHORT* Domain;
  ULONG DomainLength;
  USHORT* Password;
  ULONG PasswordLength;
  ULONG Flags;
};

struct COAUTHINFO {
  DWORD dwAuthnSvc;
  DWORD dwAuthzSvc;
  LPWSTR pwszServerPrincName;
  DWORD dwAuthnLevel;
  DWORD dwImpersonationLevel;
  COAUTHIDENTITY* pAuthIdentityData;
  DWORD dwCapabilities;
};

struct COSERVERINFO {
  DWORD dwReserved1;
  LPWSTR pwszName;
  COAUTHINFO* pAuthInfo;
  DWORD dwReserved2;
};

struct MULTI_QI {
  const IID* pIID;
  IUnknown* pItf;
  HRESULT hr;
};

// Bind options of a moniker (CoGetObject). The elevation moniker takes a
// BIND_OPTS3 whose dwClassContext is CLSCTX_LOCAL_SERVER; its hwnd owns the
// prompt (there is no prompt window here: the machine's answer is set with
// the prefix tool's `consent`).
using HWND = struct HWND__*;
struct BIND_OPTS {
  DWORD cbStruct;
  DWORD grfFlags;
  DWORD grfMode;
  DWORD dwTickCountDeadline;
};
struct BIND_OPTS2 : BIND_OPTS {
  DWORD dwTrackFlags;
  DWORD dwClassContext;
  LCID locale;
  COSERVERINFO* pServerInfo;
};
struct BIND_OPTS3 : BIND_OPTS2 {
  HWND hwnd;
};
inline constexpr HRESULT MK_E_SYNTAX = static_cast<HRESULT>(0x800401E4u);

struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// ---------------------------------------------------------------- interfaces
struct ITypeInfo;  // type information is not served; GetTypeInfo answers E_NOTIMPL

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};
using LPCLASSFACTORY = IClassFactory*;

struct IDispatch : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                                  DISPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                           VARIANT* result, EXCEPINFO* exception, UINT* arg_error) = 0;
};
using LPDISPATCH = IDispatch*;

struct IErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* help_file) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* help_context) = 0;
};

struct ICreateErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR help_file) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD help_context) = 0;
};

struct ISupportErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) = 0;
};

struct IPersist : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;
};

struct IPersistStream : IPersist {
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IStream* stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clear_dirty) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) = 0;
};

struct IGlobalInterfaceTable : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE RevokeInterfaceFromGlobal(DWORD cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) = 0;
};

// The caller of the call being served. Privileges (QueryBlanket) is the
// caller's account name as a wide string; the identity comes from the
// socket's peer credentials, never from anything the caller sends.
struct IServerSecurity : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryBlanket(DWORD* authn_service, DWORD* authz_service, OLECHAR** server_principal,
                                                 DWORD* authn_level, DWORD* imp_level, void** privileges,
                                                 DWORD* capabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE ImpersonateClient() = 0;
  virtual HRESULT STDMETHODCALLTYPE RevertToSelf() = 0;
  virtual BOOL STDMETHODCALLTYPE IsImpersonating() = 0;
};

inline constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
inline constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;
struct IObjectSafety : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) = 0;
};

CALVORIX_DECLARE_INTERFACE(IUnknown, IID_IUnknown, IUnknown)
CALVORIX_DECLARE_INTERFACE(IStream, IID_IStream, ISequentialStream)
CALVORIX_DECLARE_INTERFACE(ISequentialStream, IID_ISequentialStream, IUnknown)
CALVORIX_DECLARE_INTERFACE(IClassFactory, IID_IClassFactory, IUnknown)
CALVORIX_DECLARE_INTERFACE(IDispatch, IID_IDispatch, IUnknown)
CALVORIX_DECLARE_INTERFACE(IErrorInfo, IID_IErrorInfo, IUnknown)
CALVORIX_DECLARE_INTERFACE(ICreateErrorInfo, IID_ICreateErrorInfo, IUnknown)
CALVORIX_DECLARE_INTERFACE(ISupportErrorInfo, IID_ISupportErrorInfo, IUnknown)
CALVORIX_DECLARE_INTERFACE(IPersist, IID_IPersist, IUnknown)
CALVORIX_DECLARE_INTERFACE(IPersistStream, IID_IPersistStream, IPersist)
CALVORIX_DECLARE_INTERFACE(IGlobalInterfaceTable, IID_IGlobalInterfaceTable, IUnknown)
CALVORIX_DECLARE_INTERFACE(IServerSecurity, IID_IServerSecurity, IUnknown)
CALVORIX_DECLARE_INTERFACE(IObjectSafety, IID_IObjectSafety, IUnknown)

// ---------------------------------------------------------------- dispatch tables
namespace win::com {
// One named member of a dual interface (generated per interface).
struct DispMember {
  const char16_t* name;
  DISPID id;
};
// Specialised by generated headers for each dual interface: the member
// names and an Invoke that unpacks DISPPARAMS into the vtable call.
template <typename T>
struct DispatchTable;
}  // namespace win::com

// ---------------------------------------------------------------- functions
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using LPFNCANUNLOADNOW = HRESULT (*)();

extern "C" {
CALVORIX_EXPORT HRESULT CoInitialize(LPVOID reserved);
CALVORIX_EXPORT HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
CALVORIX_EXPORT void CoUninitialize();
CALVORIX_EXPORT HRESULT CoInitializeSecurity(void* security_descriptor, LONG auth_services, void* auth_list,
                                             void* reserved1, DWORD authn_level, DWORD imp_level, void* auth_info,
                                             DWORD capabilities, void* reserved3);

CALVORIX_EXPORT HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
CALVORIX_EXPORT HRESULT CoCreateInstanceEx(REFCLSID clsid, IUnknown* outer, DWORD context, COSERVERINFO* server_info,
                                           DWORD count, MULTI_QI* results);
// The elevation moniker only: "Elevation:Administrator!new:{CLSID}" (an
// instance) or "…!clsid:{CLSID}" (the class object; "Highest" may stand
// for "Administrator") activates the class in a local server of the
// administrator. A process of the administrator is not asked. Any other
// account's request goes to the machine's elevation broker (a service of
// the administrator), which asks the machine's consent: declined, the call
// fails with HRESULT_FROM_WIN32(ERROR_CANCELLED); without a broker running
// it fails with CO_E_SERVER_EXEC_FAILURE. Other names: MK_E_SYNTAX.
CALVORIX_EXPORT HRESULT CoGetObject(LPCWSTR name, BIND_OPTS* options, REFIID iid, void** object);
CALVORIX_EXPORT HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* server_info, REFIID iid,
                                         void** object);
CALVORIX_EXPORT HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags,
                                              LPDWORD cookie);
CALVORIX_EXPORT HRESULT CoRevokeClassObject(DWORD cookie);
CALVORIX_EXPORT HRESULT CoResumeClassObjects();
CALVORIX_EXPORT HRESULT CoSuspendClassObjects();
CALVORIX_EXPORT ULONG CoAddRefServerProcess();
CALVORIX_EXPORT ULONG CoReleaseServerProcess();
CALVORIX_EXPORT HRESULT CLSIDFromProgID(LPCOLESTR prog_id, CLSID* clsid);
CALVORIX_EXPORT HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* prog_id);  // CoTaskMemFree the text
CALVORIX_EXPORT void CoFreeUnusedLibraries();

CALVORIX_EXPORT HRESULT CoMarshalInterface(IStream* stream, REFIID iid, IUnknown* object, DWORD destination,
                                           void* reserved, DWORD flags);
CALVORIX_EXPORT HRESULT CoUnmarshalInterface(IStream* stream, REFIID iid, void** object);
CALVORIX_EXPORT HRESULT CoReleaseMarshalData(IStream* stream);
CALVORIX_EXPORT HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* object, IStream** stream);
CALVORIX_EXPORT HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID iid, void** object);
CALVORIX_EXPORT HRESULT CoDisconnectObject(IUnknown* object, DWORD reserved);

CALVORIX_EXPORT HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authn_service, DWORD authz_service,
                                          OLECHAR* server_principal, DWORD authn_level, DWORD imp_level,
                                          void* auth_info, DWORD capabilities);
CALVORIX_EXPORT HRESULT CoGetCallContext(REFIID iid, void** context);
CALVORIX_EXPORT HRESULT CoImpersonateClient();
CALVORIX_EXPORT HRESULT CoRevertToSelf();

CALVORIX_EXPORT HRESULT CreateErrorInfo(ICreateErrorInfo** info);
CALVORIX_EXPORT HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
CALVORIX_EXPORT HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
}

namespace win::com {

// The calling user of the call this thread is serving (from the socket's
// peer credentials), or false outside a call from another process.
struct CallerInfo {
  unsigned uid;
  int pid;
};
bool CurrentCaller(CallerInfo* caller);

// How a class whose AppID names a LocalService gets started. The service
// manager installs a starter; without one the runtime falls back to the
// class's LocalServer32 command line. Returns an HRESULT.
using ServiceStarter = HRESULT (*)(const std::u16string& service_name, const std::u16string& parameters);
void SetServiceStarter(ServiceStarter starter);

// The process that serves `object`: for a proxy the peer of the
// connection it calls through, as the kernel told it when it connected;
// this process for one of its own objects. False when the connection is
// gone. A listener learns from it which server's records to take.
bool ServerProcessOf(IUnknown* object, DWORD* pid);

// ---- elevation
// The machine's consent to elevation requests, as a user would answer the
// prompt: kept in HKLM, so only the administrator sets it (else
// ERROR_ACCESS_DENIED). Until it is set every request is declined.
DWORD SetElevationConsent(bool approve);
bool ElevationConsentGiven();
// The prompts the machine has shown, oldest first, one text each:
// "<account>|<CLSID or program>|approved" or "…|declined".
std::vector<std::string> ElevationPrompts();
// Starts a program that asks for the administrator's rights (its manifest,
// the verb "runas") for a process that does not hold them: the machine's
// broker starts it as the administrator when the caller is one of the
// machine's administrators and the consent is given, and records the
// prompt. `application` and `directory` are Windows paths, `command_line`
// as Windows passes it. A Win32 error: ERROR_CANCELLED when the consent is
// declined, ERROR_ACCESS_DENIED for an account that is no administrator,
// ERROR_SERVICE_NOT_ACTIVE when no broker runs. The handle is signalled
// when the program ends and gives its exit code.
DWORD StartElevatedProgram(const std::u16string& application, const std::u16string& command_line,
                           const std::u16string& directory, DWORD* pid, HANDLE* process);
// Makes this process the machine's elevation broker: it takes elevation
// requests of other accounts, asks the consent and activates the classes
// as the administrator. Only a process of the administrator can be it
// (else E_ACCESSDENIED); the runtime must be initialised.
HRESULT ServeElevationRequests();
// Ends it: callers no longer find this process.
void StopServingElevationRequests();
// The name the broker runs under as a service of the machine, and its program.
inline constexpr char16_t kElevationBrokerService[] = u"ElevationBroker";
inline constexpr char kElevationBrokerProgram[] = "ElevationBroker.exe";

// ---- server libraries
// Registers (or with `add` false unregisters) the in-process server
// library at machine path `library`, as regsvr32 does: loads it by that
// name, so that the paths it registers (its own) are the machine's, and
// calls DllRegisterServer or DllUnregisterServer. What the call answers;
// the error of loading or of the missing function as an HRESULT.
// `loaded`, when given, tells whether the library loaded.
HRESULT UpdateServerLibrary(const std::u16string& library, bool add, bool* loaded = nullptr);

}  // namespace win::com
