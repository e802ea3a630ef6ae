// The test machine of the main program's tests: a fresh prefix ready for
// the suite's programs (ProgramMachine.h) where the engine Nq2Engine.exe
// and the agent Nq2Agent.exe are installed and running as the machine's
// services, the libraries whose objects the agent hosts registered, and a
// FAT image as drive G:, so that the program's clients meet the real
// servers. One per test program: started in initTestCase, taken down by
// its destructor (services stopped, registrations removed, prefix gone).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/include/TestSupport.h"

class CGuiTestMachine {
 public:
  explicit CGuiTestMachine(std::string name) : m_name(std::move(name)) {}
  ~CGuiTestMachine();
  CGuiTestMachine(const CGuiTestMachine&) = delete;
  CGuiTestMachine& operator=(const CGuiTestMachine&) = delete;

  // Makes the machine and starts its services; an empty text, or which
  // step failed. COM is initialised for the calling thread as the program
  // initialises it (apartment-threaded).
  std::string Start();

  // A second image drive: a fresh 64 MiB FAT32 file system as drive
  // `letter`, for the pages that need FAT32 (the image drive is FAT16).
  // An empty text, or which step failed.
  std::string AttachFat32Image(char letter);

  // The drive letter of the image drive.
  static constexpr char kImageDrive = 'G';
  const std::filesystem::path& Prefix() const { return m_prefix->path(); }
  const std::string& DatabasePath() const { return m_database; }

 private:
  std::string m_name;
  std::optional<TestPrefix> m_prefix;
  std::string m_database;
  bool m_com = false;
};
