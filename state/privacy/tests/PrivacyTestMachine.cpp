// The machine of the privacy tools' tests (see PrivacyTestMachine.h).
#include "PrivacyTestMachine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "TestMachine.h"
#include "ToolServer.h"
#include "win/fs.h"
#include "win/text.h"

namespace {

const ToolServerDescription kServer = {
    u"Nq2PrivacyUnit", &GUID_NULL, &GUID_NULL, u"Nq2PrivacyUnitLib", u"Nq2State", "Nq2State", nullptr, 0,
};

}  // namespace

const ToolServerDescription& ToolServer() { return kServer; }

std::filesystem::path HostOf(const std::u16string& windows_path) {
  std::filesystem::path host;
  EXPECT_EQ(win::fs::HostPathOf(windows_path, &host), 0u) << win::ToUtf8(windows_path);
  return host;
}

void WriteHostFile(const std::u16string& windows_path, const std::string& bytes) {
  const std::filesystem::path host = HostOf(windows_path);
  std::filesystem::create_directories(host.parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadHostFile(const std::u16string& windows_path) {
  std::ifstream in(HostOf(windows_path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::u16string& windows_path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(HostOf(windows_path), error));
}

std::u16string FreshFolder(const std::string& name) {
  static std::atomic<int> counter{0};
  const std::u16string folder = u"C:\\t\\" + win::FromUtf8(name + "-" + std::to_string(++counter));
  std::filesystem::create_directories(HostOf(folder));
  return folder;
}
