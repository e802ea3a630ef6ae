// CConsoleHandlers: what the agent does for each request of the remote
// console. One object serves one request: the handlers reach the agent's
// own objects through COM (the service's singleton NQ2Agent, the
// configuration, scheduler, log and computer-information objects it hands
// out) and the engine's drive manager, each for the one request, and set
// the response's Result to the request's outcome.
//
// Beyond the plain forwarding:
// - the console changes only schedules it made itself (owner 4), and a
//   schedule it replaces comes back when its replacement cannot be made;
// - a configuration applied to several drives reports the first drive that
//   failed, though every drive is tried;
// - a computer report books what it carried only once it has been sent
//   (TakeDelivery), and reports to one console are serialised;
// - a report stays within the largest record the console's server sends:
//   statistics rows and runs beyond it wait for the next report.
#pragma once

#include <memory>

#include "agent/data/ConsoleDelivery.h"
#include "agent/data/ConsoleDispatch.h"

// The owner number of schedules the console makes.
inline constexpr LONG kConsoleScheduleOwner = 4;

class CConsoleHandlers : public IConsoleHandlers {
 public:
  void HandleApplyConfiguration(const ApplyConfigurationRequest& request, StatusResponse& response) override;
  void HandlePutSchedule(const PutScheduleRequest& request, StatusResponse& response) override;
  void HandleDeleteSchedule(const ScheduleNameRequest& request, StatusResponse& response) override;
  void HandleDisableSchedule(const ScheduleNameRequest& request, StatusResponse& response) override;
  void HandleEnableSchedule(const ScheduleNameRequest& request, StatusResponse& response) override;
  void HandleRenameSchedule(const RenameScheduleRequest& request, StatusResponse& response) override;
  void HandleRunScheduleNow(const ScheduleNameRequest& request, StatusResponse& response) override;
  void HandleGetComputerReport(const ConsoleRequestHeader& request, ComputerReportResponse& response) override;
  void HandleGetDriveStatus(const ConsoleRequestHeader& request, DriveStatusResponse& response) override;
  void HandleStartDefragOnline(const DefragOnlineRequest& request, StatusResponse& response) override;
  void HandleStopDrive(const DriveNameRequest& request, StatusResponse& response) override;
  void HandleStopAllDrives(const ConsoleRequestHeader& request, StatusResponse& response) override;

  // What a successful computer report carried, to be booked once its
  // response has been sent; null after any other request. It holds the
  // console's delivery lock until it is destroyed.
  std::unique_ptr<PendingDelivery> TakeDelivery() { return std::move(m_delivery); }

 private:
  HRESULT ComputerReport(const std::u16string& target, ComputerReportResponse& response);

  std::unique_ptr<PendingDelivery> m_delivery;
};

// The configuration request's body (ConsoleConfiguration.cpp).
HRESULT ApplyConsoleConfiguration(const ApplyConfigurationRequest& request);
