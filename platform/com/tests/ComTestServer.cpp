// The COM runtime's test server program (LocalServer32 of the test
// classes): serves an ordinary class and a singleton over the runtime's
// sockets. "/RegServer" and "/UnregServer" apply its registration script.
// Started as a service ("-Service") it serves the service class only. It
// runs until it is killed or its prefix goes away.
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/com/tests/EchoObject.h"
#include "win/prefix.h"
#include "win/text.h"

namespace {

const char16_t kScript[] =
    u"HKCR\n"
    u"{\n"
    u"  Calvorix.TestEcho.1 = s 'TestEcho Class' { CLSID = s '{5C1F7A10-2B7E-4C55-9E0B-6B1D2F0A1010}' }\n"
    u"  Calvorix.TestEcho = s 'TestEcho Class'\n"
    u"  {\n"
    u"    CLSID = s '{5C1F7A10-2B7E-4C55-9E0B-6B1D2F0A1010}'\n"
    u"    CurVer = s 'Calvorix.TestEcho.1'\n"
    u"  }\n"
    u"  Calvorix.TestSingleton.1 = s 'TestSingleton Class' { CLSID = s '{5C1F7A10-2B7E-4C55-9E0B-6B1D2F0A1011}' }\n"
    u"  NoRemove CLSID\n"
    u"  {\n"
    u"    ForceRemove {5C1F7A10-2B7E-4C55-9E0B-6B1D2F0A1010} = s 'TestEcho Class'\n"
    u"    {\n"
    u"      ProgID = s 'Calvorix.TestEcho.1'\n"
    u"      VersionIndependentProgID = s 'Calvorix.TestEcho'\n"
    u"      LocalServer32 = s '%MODULE%'\n"
    u"    }\n"
    u"    ForceRemove {5C1F7A10-2B7E-4C55-9E0B-6B1D2F0A1011} = s 'TestSingleton Class'\n"
    u"    {\n"
    u"      ProgID = s 'Calvorix.TestSingleton.1'\n"
    u"      LocalServer32 = s '%MODULE%'\n"
    u"    }\n"
    u"  }\n"
    u"}\n";

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  std::u16string module = win::FromUtf8(self);
  for (int i = 1; i < argc; ++i) {
    bool do_register = std::strcmp(argv[i], "/RegServer") == 0 || std::strcmp(argv[i], "-RegServer") == 0;
    bool unregister = std::strcmp(argv[i], "/UnregServer") == 0 || std::strcmp(argv[i], "-UnregServer") == 0;
    if (do_register || unregister) {
      std::map<std::u16string, std::u16string> map = win::atl::ModuleSubstitutions(module);
      return SUCCEEDED(win::atl::UpdateRegistryFromScript(kScript, map, do_register)) ? 0 : 1;
    }
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool service = false;
  for (int i = 1; i < argc; ++i) service = service || std::strcmp(argv[i], "-Service") == 0;
  DWORD service_cookie = 0;
  if (service) {
    auto* factory = new win::atl::CComClassFactory<comtest::CTestService>();
    if (FAILED(CoRegisterClassObject(CLSID_TestService, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                     &service_cookie)))
      return 2;
    factory->Release();
  }
  auto* echo_factory = new win::atl::CComClassFactory<comtest::CTestEcho>();
  auto* singleton_factory = new win::atl::CComClassFactorySingleton<comtest::CTestSingleton>();
  DWORD cookies[2] = {};
  if (!service && (FAILED(CoRegisterClassObject(CLSID_TestEcho, echo_factory, CLSCTX_LOCAL_SERVER,
                                                REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookies[0])) ||
                   FAILED(CoRegisterClassObject(CLSID_TestSingleton, singleton_factory, CLSCTX_LOCAL_SERVER,
                                                REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookies[1])) ||
                   FAILED(CoResumeClassObjects())))
    return 2;
  echo_factory->Release();
  singleton_factory->Release();
  // Tests remove their prefix at the end; the server goes with it.
  std::filesystem::path prefix = win::PrefixRoot();
  while (std::filesystem::exists(prefix, ec)) ::usleep(200000);
  return 0;
}
