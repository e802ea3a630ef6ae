// The tools' log writer through the utilities library's log object, and the
// local database's connection text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Nq2Utils.h"
#include "common/localdb/LocalDatabase.h"
#include "common/toolframe/ToolServices.h"
#include "common/toolframe/tests/FrameTestMachine.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/shell.h"
#include "win/sysinfo.h"
#include "win/text.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;

constexpr LONG kLogToFile = 4;

TEST(ToolServices, LogCleanerEventWritesThroughTheLogObject) {
  HMODULE utils = LoadLibraryW(win::FromUtf8(BuildFile("Nq2Utils.dll").lexically_normal().string()).c_str());
  ASSERT_NE(utils, nullptr);
  auto do_register =
      reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(utils, "DllRegisterServer")));
  ASSERT_EQ(do_register(), S_OK);

  // The log object's settings: every event type, into a file.
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0"), 0);
  CComPtr<INQ2Log> log;
  ASSERT_EQ(log.CoCreateInstance(CLSID_NQ2Log, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ASSERT_EQ(log->put_Destination(kLogToFile), S_OK);
  ASSERT_EQ(log->put_LogFilter(15), S_OK);
  ASSERT_EQ(log->put_FilePath(CComBSTR(u"C:\\frame-events.log")), S_OK);
  ASSERT_EQ(log->SaveSettings(), S_OK);
  log.Release();

  LogCleanerEvent(2, 0x1234, u"Shredding failed for C:\\x.doc");
  LogCleanerEvent(8, 0x1235, u"A second event");

  std::filesystem::path file;
  ASSERT_EQ(win::fs::HostPathOf(u"C:\\frame-events.log", &file), 0u);
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  const std::string log_text = win::ToUtf8(text);
  EXPECT_NE(log_text.find("Shredding failed for C:\\x.doc"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("A second event"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("Nq2FrameUnit"), std::string::npos) << "the server's event source: " << log_text;
  WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(computer, &size));
  EXPECT_NE(log_text.find(win::ToUtf8(computer)), std::string::npos) << log_text;
}

TEST(ToolServices, LocalDbConnectionStringNamesTheProductsDatabase) {
  WCHAR folder[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder),
            S_OK);
  EXPECT_EQ(LocalDbConnectionString(), u"SQLITE:" + std::u16string(folder) + u"\\Ostrel\\Calvorix\\2.0\\kv_local.db");
}

}  // namespace
