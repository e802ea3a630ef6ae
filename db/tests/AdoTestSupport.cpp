#include "db/tests/AdoTestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "win/com.h"

namespace adotest {

namespace {

std::optional<TestPrefix> g_prefix;
void* g_library = nullptr;

// One prefix for the whole program: the COM runtime keeps its endpoint in
// the prefix for the life of the process. The data objects are registered
// there through their library's DllRegisterServer.
class CAdoEnvironment : public ::testing::Environment {
 public:
  explicit CAdoEnvironment(const char* label) : m_label(label) {}
  void SetUp() override {
    g_prefix.emplace(m_label);
    // The driver manager reads no data sources of the machine or the user:
    // drivers are named by path in the connection text.
    const std::filesystem::path odbc = g_prefix->path() / "odbc";
    std::filesystem::create_directories(odbc);
    ::setenv("ODBCSYSINI", odbc.c_str(), 1);
    ::setenv("ODBCINI", (odbc / "odbc.ini").c_str(), 1);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const char* bin = ::getenv("CALVORIX_BIN_DIR");
    g_library = ::dlopen((std::filesystem::path(bin ? bin : ".") / "Ado.dll").c_str(), RTLD_NOW);
    ASSERT_NE(g_library, nullptr) << ::dlerror();
    ASSERT_EQ(AdoServer("DllRegisterServer")(), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    g_prefix.reset();
  }

 private:
  std::string m_label;
};

}  // namespace

const TestPrefix& Prefix() { return *g_prefix; }

HRESULT (*AdoServer(const char* name))() { return reinterpret_cast<HRESULT (*)()>(::dlsym(g_library, name)); }

void AddAdoEnvironment(const char* label) { ::testing::AddGlobalTestEnvironment(new CAdoEnvironment(label)); }

}  // namespace adotest
