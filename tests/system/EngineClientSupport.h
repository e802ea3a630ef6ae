// What the whole-run tests share: a machine prefix where Nq2Engine.exe is
// registered as a local server with its support driver and the local
// database's tables, and the client's side of a run (the drive manager
// created through COM, the mailslot subscription and its records, the
// sqlite3 tool over the local database).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Nq2Engine.h"
#include "common/notify/EngineNotification.h"
#include "common/notify/NotificationSlot.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"

namespace engineclient {

// The machine's prefix (set up by the environment) and the database's host path.
TestPrefix& Prefix();
const std::string& DatabasePath();

// Registers the environment that makes the machine, under `prefix_name`.
::testing::Environment* AddMachineEnvironment(const std::string& prefix_name);

std::string Shell(const std::string& command);

// One notification as the mailslot delivered it, read back by the shared
// reader.
struct Record {
  std::uint32_t sequence = 0;
  std::uint32_t type = 0;
  EngineNotification notification;
};
// Reads records until one of type `last` arrives (or time runs out); the
// finished notification (8) by default.
std::vector<Record> ReadRunRecords(CNotificationSlot& slot, std::chrono::seconds limit, std::uint32_t last = 8);
// The last status record's status and percent; false when there is none.
bool LastStatus(const std::vector<Record>& records, std::uint32_t* status, double* percent);

// "\\?\Volume{…}" of a drive letter.
std::u16string VolumeOf(char letter);
std::string Sql(const std::string& query);
double Number(const std::string& text);
// The folder of the test's images in the prefix.
std::filesystem::path Images();

// Runs one request of the drive manager on the drive of `letter` as a client
// does, subscribed to the run's notifications; the run's records, up to one
// of type `last`.
std::vector<Record> RunRequest(char letter, const std::function<HRESULT(IDriveManager*, IDrive*)>& request,
                               std::chrono::seconds limit = std::chrono::seconds(120), std::uint32_t last = 8);

}  // namespace engineclient
