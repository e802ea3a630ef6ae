// The files the resources tests read, placed on the test machine's drive C:
// the PE library the resource compiler made from tests/Sample.rc, the icons
// painted for it, the ELF library carrying the build's version resource.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"

class ResourceFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_.emplace("resources");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    std::error_code ec;
    tests_ = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    files_ = prefix_->path() / "drive_c" / "Files";
    std::filesystem::create_directories(files_);
  }
  void TearDown() override { prefix_.reset(); }

  // Copies `host` onto drive C: and gives its Windows name.
  std::u16string Place(const std::filesystem::path& host) {
    EXPECT_TRUE(std::filesystem::exists(host)) << host;
    std::filesystem::copy_file(host, files_ / host.filename(), std::filesystem::copy_options::overwrite_existing);
    return u"C:\\Files\\" + win::FromUtf8(host.filename().string());
  }
  // Writes `bytes` as a file on drive C: and gives its Windows name.
  std::u16string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(files_ / name, std::ios::binary | std::ios::trunc) << bytes;
    return u"C:\\Files\\" + win::FromUtf8(name);
  }
  static std::string Read(const std::filesystem::path& host) {
    std::ifstream in(host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path Sample() const { return tests_ / "ResourceSample.dll"; }
  // The shell's icons, drawn by the build beside the test programs' folder.
  std::filesystem::path Art(const std::string& name) const {
    return tests_.parent_path() / "platform" / "resources" / "art" / name;
  }

  std::optional<TestPrefix> prefix_;
  std::filesystem::path tests_, files_;
};
