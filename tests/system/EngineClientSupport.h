// What the tests share that drive Nq2Engine.exe as a client in a process of
// their own: the machine (a fresh prefix with the engine's program folder
// as drive T:, the support driver built beside it, the product key and the
// local database's tables, and the engine registered as a local server),
// the subscription mailslot and the run's notification records.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Nq2Engine.h"
#include "TestSupport.h"
#include "win/atl.h"

namespace engineclient {

class CEngineClientMachine : public ::testing::Environment {
 public:
  explicit CEngineClientMachine(std::string name) : m_name(std::move(name)) {}
  void SetUp() override;
  void TearDown() override;

  // The machine's folder and the local database's host path.
  static std::filesystem::path Prefix();
  static const std::string& Database();
  // A folder for images under the prefix (made on first use).
  static std::filesystem::path Images();

 private:
  std::string m_name;
};

std::string Shell(const std::string& command);
// The local database's answer through the sqlite3 tool.
std::string Sql(const std::string& query);

// One notification record as it arrived: its type and its bytes.
struct Record {
  std::uint32_t type = 0;
  std::vector<BYTE> bytes;
};
// The last status record's status and percent; false when there is none.
bool LastStatus(const std::vector<Record>& records, std::uint32_t& status, double& percent);

std::u16string NewConnectionId();
// "\\?\Volume{...}" of a drive letter.
std::u16string VolumeOf(char letter);

// A client's session with the engine's drive manager: a subscription
// through its own mailslot, and runs started on a drive whose records are
// read until the run has finished.
class CEngineSession {
 public:
  CEngineSession();
  ~CEngineSession();
  CEngineSession(const CEngineSession&) = delete;
  CEngineSession& operator=(const CEngineSession&) = delete;

  IDriveManager* Manager() { return m_manager; }
  // The drive object of a letter, or null (with a test failure).
  win::atl::CComPtr<IDrive> Drive(char letter);
  // Starts a run (S_OK expected) and reads its records until it finishes.
  std::vector<Record> Analyse(IDrive* drive);
  std::vector<Record> DefragOnline(IDrive* drive, EDefragStrategy strategy);
  // Reads records until the finished notification or the limit.
  std::vector<Record> ReadRun(std::chrono::seconds limit);

 private:
  std::u16string m_slotId;
  HANDLE m_slot = nullptr;
  win::atl::CComPtr<IDriveManager> m_manager;
};

}  // namespace engineclient
