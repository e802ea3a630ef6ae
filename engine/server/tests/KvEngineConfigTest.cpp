// The engine configuration object served by its singleton class factory:
// creation against the product key, the idle reload, unsaved changes, and
// the values a restricted system answers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "engine/server/KvEngineConfig.h"
#include "engine/server/tests/EngineTestSupport.h"
#include "win/core.h"
#include "win/errors.h"

namespace {

using win::atl::CComPtr;

// Exercises the configuration object through its COM surface, with requests passing from the class
// factory to one shared object and on to the settings in the registry. The object holds values in
// memory and refreshes them from the registry when a request comes after about a second of idling,
// unless puts are waiting to be saved. Tests therefore depend on the order of put, Save, outside
// registry write and pause. The last test covers late binding and registration.
class KvEngineConfigTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Made after the base set-up, so the registry is ready when the first object is requested.
    // Each test gets its own factory and with it a new shared object.
    m_factory = new win::atl::CComClassFactorySingleton<CKvEngineConfig>();
  }
  void TearDown() override {
    // The factory goes before the prefix, so it is released while the registry still exists.
    m_factory->Release();
    EngineTest::TearDown();
  }
  HRESULT Create(CComPtr<IKvEngineConfig>& config) {
    return m_factory->CreateInstance(nullptr, IID_IKvEngineConfig, reinterpret_cast<void**>(&config));
  }
  // Just over the one-second idle limit; a shorter pause would leave the held values in place.
  static void PastIdleReload() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

  IClassFactory* m_factory = nullptr;
};

TEST_F(KvEngineConfigTest, CreationFailsWithoutTheProductKeyUntilItExists) {
  ASSERT_EQ(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, kProductKey), 0);
  CComPtr<IKvEngineConfig> config;
  EXPECT_EQ(Create(config), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(config);
  // The failure is not kept: once the key exists the next request succeeds.
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kProductKey), 0);
  ASSERT_EQ(Create(config), S_OK);
  CComPtr<IKvEngineConfig> second;
  ASSERT_EQ(Create(second), S_OK);
  // Both pointers are of the same interface type, so equal addresses mean the same object.
  EXPECT_EQ(static_cast<IKvEngineConfig*>(config), static_cast<IKvEngineConfig*>(second)) << "one object per process";
  IUnknown* outer = static_cast<IKvEngineConfig*>(config);
  void* aggregated = nullptr;
  // A non-null outer object asks for aggregation, which a shared object refuses.
  EXPECT_EQ(m_factory->CreateInstance(outer, IID_IUnknown, &aggregated), CLASS_E_NOAGGREGATION);
}

TEST_F(KvEngineConfigTest, SaveWritesPutsAndUnsavedPutsSurviveIdleGets) {
  CComPtr<IKvEngineConfig> config;
  ASSERT_EQ(Create(config), S_OK);
  ASSERT_EQ(config->put_EnableDebug(1), S_OK);
  ASSERT_EQ(config->Save(), S_OK);
  EXPECT_NE(ExportMachineKey("Software\\Ostrel\\Calvorix\\2.0").find("\"EnableDebug\"=dword:00000001"),
            std::string::npos);

  // From here until the next Save the object has an unsaved change. The registry still holds 1
  // from the earlier save, so a reload during the pause would turn the answer back into 1.
  ASSERT_EQ(config->put_IoThrottling(0), S_OK);
  PastIdleReload();
  LONG value = -1;
  ASSERT_EQ(config->get_IoThrottling(&value), S_OK);
  EXPECT_EQ(value, 0) << "a put not yet saved is not lost to the idle reload";
  ASSERT_EQ(config->Save(), S_OK);

  // Saved: the idle reload takes what another program wrote meanwhile...
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, u"AllowFlashDrives", 0), 0);
  PastIdleReload();
  ASSERT_EQ(config->get_AllowFlashDrives(&value), S_OK);
  EXPECT_EQ(value, 0);
  // ...but a request within the second answers the held value.
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, u"AllowFlashDrives", 1), 0);
  // The get above refreshed the object, and 300 ms is well within the limit. The registry now
  // holds 1, but the answer stays 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(config->get_AllowFlashDrives(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(config->get_AllowFlashDrives(nullptr), E_POINTER);
}

TEST_F(KvEngineConfigTest, FileGroupsOutsideTheSixAreEmpty) {
  CComPtr<IKvEngineConfig> config;
  ASSERT_EQ(Create(config), S_OK);
  LONG count = 0;
  ASSERT_EQ(config->get_FileGroupCount(&count), S_OK);
  EXPECT_EQ(count, 6);
  BSTR text = nullptr;
  // An index past the last group, 5, is no error: the call succeeds with an allocated empty BSTR,
  // which the caller must free like any other.
  ASSERT_EQ(config->get_FileGroupName(7, &text), S_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 0u);
  SysFreeString(text);
  // A put outside the range is accepted without effect, while the same null at index 5 empties a
  // real mask.
  EXPECT_EQ(config->put_FileGroupMask(6, nullptr), S_OK);
  ASSERT_EQ(config->put_FileGroupMask(5, nullptr), S_OK) << "a null BSTR is an empty mask";
  ASSERT_EQ(config->get_FileGroupMask(5, &text), S_OK);
  EXPECT_EQ(SysStringLen(text), 0u);
  SysFreeString(text);
  // Group 0 still has its default, so neither of the puts touched another group.
  ASSERT_EQ(config->get_FileGroupMask(0, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u".txt;.doc;.docx;.rtf;.pdf;.htm;.html;.wpd;.wri");
  SysFreeString(text);
}

TEST_F(KvEngineConfigTest, RestrictedSystemsAnswerFixedModes) {
  SetWindows(6, 1, 3);
  CComPtr<IKvEngineConfig> config;
  ASSERT_EQ(Create(config), S_OK);
  ASSERT_EQ(config->put_KvManageLayoutIni(SystemManage), S_OK);
  // Starts from a value other than the expected one, so a getter that left it unset would be
  // noticed.
  EManageLayoutIni mode = Disable;
  ASSERT_EQ(config->get_KvManageLayoutIni(&mode), S_OK);
  EXPECT_EQ(mode, KvSystemFilesOnlyManage);

  EVSSMode vss = eVssStopWhenSnapshotted;
  ASSERT_EQ(config->put_VSSMode(eVssStopWhenSnapshotted), S_OK);
  ASSERT_EQ(config->get_VSSMode(&vss), S_OK);
  EXPECT_EQ(vss, eVssStopWhenSnapshotted);
  // The version changes under a live object, and the next request already follows it. The stored
  // mode is overridden in the answer, and S_FALSE tells the caller so.
  SetWindows(5, 0, 1);
  ASSERT_EQ(config->get_VSSMode(&vss), S_FALSE);
  EXPECT_EQ(vss, eVssFullDefrag);
}

TEST_F(KvEngineConfigTest, DispatchIdsAndRegistration) {
  CComPtr<IKvEngineConfig> config;
  ASSERT_EQ(Create(config), S_OK);
  // These numbers are what late-bound clients may have stored, so a changed id breaks them even if
  // the name stays.
  for (const auto& [name, id] : {std::pair<const char16_t*, DISPID>{u"EnableDebug", 1},
                                 {u"PriorityClass", 3},
                                 {u"FileGroupMask", 7},
                                 {u"VSSMode", 10},
                                 {u"Save", 100}}) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID found = 0;
    ASSERT_EQ(config->GetIDsOfNames(IID_NULL, names, 1, 0, &found), S_OK);
    EXPECT_EQ(found, id);
  }
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  // Id 5 is the file group count, read here without arguments through IDispatch; it must agree
  // with the 6 from the direct getter.
  ASSERT_EQ(config->Invoke(5, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 6);

  ASSERT_EQ(
      win::atl::UpdateRegistryFromScript(CKvEngineConfig::RegistrationScript(),
                                         win::atl::ModuleSubstitutions(u"C:\\Program Files\\Nq2Engine.exe"), true),
      S_OK);
  CLSID clsid{};
  // The name without a version finds the class, while the reverse lookup below gives the versioned
  // name ending in .1.
  ASSERT_EQ(CLSIDFromProgID(u"Nq2Engine.KvEngineConfig", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_KvEngineConfig);
  LPOLESTR prog_id = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_KvEngineConfig, &prog_id), S_OK);
  EXPECT_EQ(std::u16string(prog_id), u"Nq2Engine.KvEngineConfig.1");
  // ProgIDFromCLSID allocates the string with the COM task allocator, so it is freed with
  // CoTaskMemFree and not with SysFreeString.
  CoTaskMemFree(prog_id);
  std::u16string app_id;
  // The class id is spelled out as text, so this also checks the key name that the registration
  // script produces.
  ASSERT_EQ(
      win::registry::GetString(HKEY_CLASSES_ROOT, u"CLSID\\{9DB424C9-C06E-4B28-A991-BEEEC6B55782}", u"AppID", &app_id),
      0);
  EXPECT_EQ(app_id, u"{A267D664-5C8A-4368-BC39-B448A82DA9CB}");
}

}  // namespace
