// Test fixture of the Defrag functions: a fresh prefix with image drives,
// and a stand-in for the support driver written as a driver of the platform's
// kernel layer: its control device, and a file system that mounts one drive
// letter and answers the private volume codes there.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/volume/defragapi/include/DefragApi.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "win/kernel.h"

namespace defragtest {

// What answers the requests of one device of the stand-in driver; the
// device's extension points at it.
class IFakeDevice {
 public:
  virtual ~IFakeDevice() = default;
  virtual NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) = 0;
};

// The control device's stand-in: answers the control codes with the sizes
// and checks the driver applies, and records what it was sent.
class CFakeControlDevice : public IFakeDevice {
 public:
  ~CFakeControlDevice() override;
  NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) override;

  std::mutex lock;
  std::uint32_t major = 4, minor = 10, load_stamp = 0x5EED1234;
  ULONG version_bytes = 16;   // what the version reply reports
  ULONG open_file_bytes = 8;  // what the open-by-id reply reports
  ULONG state_bytes = 12;
  trevfs::VolumeStateReply state{0x13, 40, 100};
  bool answer_later = false;  // every request pends and completes from another thread
  std::vector<ULONG> codes;
  std::map<ULONG, std::vector<std::uint8_t>> last_input;
  std::vector<std::string> messages;

 private:
  std::vector<std::thread> m_later;
};

// A file system standing in for the driver: mounts the volume of its drive
// letter, and there answers the mount probe, lock and dismount, and the
// private volume codes; a verification stays pending until the test ends it.
class CFakeDriverFileSystem : public IFakeDevice {
 public:
  explicit CFakeDriverFileSystem(char letter) : m_letter(letter) {}
  NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) override;
  void FinishVerification(NTSTATUS status);

  PDEVICE_OBJECT device = nullptr;  // the registered file-system device

  std::mutex lock;
  std::vector<ULONG> codes;
  std::map<ULONG, std::vector<std::uint8_t>> last_input;
  NTSTATUS answer = STATUS_SUCCESS;  // of the private queries
  std::vector<std::uint8_t> reply;   // their output
  PIRP verification = nullptr;

 private:
  NTSTATUS Mount(PDEVICE_OBJECT device, PIRP irp);
  NTSTATUS Control(PIRP irp);

  char m_letter;
};

class DefragTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Attaches an image file to a drive letter of the prefix.
  void Attach(char letter, const std::filesystem::path& image);
  // NtCreateFile of a path, for tests that need a handle of their own.
  HANDLE Open(const std::u16string& nt_name, ACCESS_MASK access, ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE);
  void RemoveControlDevice();
  std::shared_ptr<CFakeDriverFileSystem> AddDriverFileSystem(char letter);

  std::unique_ptr<ntfstest::TempDir> m_temp;
  std::filesystem::path m_prefix;
  PDRIVER_OBJECT m_driver = nullptr;
  std::shared_ptr<CFakeControlDevice> m_control;
  PDEVICE_OBJECT m_controlDevice = nullptr;
  std::vector<std::shared_ptr<CFakeDriverFileSystem>> m_fileSystems;
};

}  // namespace defragtest
