// Test suites of the driver over the rich NTFS test image.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "driver/tests/VolumeFixture.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"

namespace trevfstest {

// A suite over the rich NTFS test image: the image is made once per suite
// (`Suite` keeps each suite's own), and every test gets a fresh copy on a
// memory disk with the volume opened on it.
template <typename Suite>
class RichImageVolumeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    m_dir = new ntfstest::TempDir;
    m_image = new ntfstest::RichImage(ntfstest::BuildRichImage(m_dir->Path() / "rich.img", 4096));
  }
  static void TearDownTestSuite() {
    delete m_image;
    delete m_dir;
  }
  void SetUp() override {
    m_disk.bytes = ntfstest::ReadFileBytes(m_image->path);
    CreateMemoryDisk(&m_disk);
    std::string error;
    ASSERT_TRUE(m_volume.Open(m_disk.device, &error)) << error;
  }
  void TearDown() override {
    m_volume.Close();
    DeleteMemoryDisk();
  }

  static inline ntfstest::TempDir* m_dir = nullptr;
  static inline ntfstest::RichImage* m_image = nullptr;
  MemoryDisk m_disk;
  TestVolume m_volume;
};

}  // namespace trevfstest
