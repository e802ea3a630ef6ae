// The remote console's dispatch: the request code at the start of a record
// chooses its request record and handler, and the response record is
// written back. Codes other than 10002 .. 10013 get no response bytes. A
// record shorter than its fields (or holding a U+0000 in a text) is
// answered with its code's response header and E_INVALIDARG and reaches no
// handler.
#pragma once

#include <vector>

#include "agent/data/ConsoleRecords.h"
#include "win/types.h"

// The handlers, which the agent implements; each sets the response's Result.
class IConsoleHandlers {
 public:
  virtual void HandleApplyConfiguration(const ApplyConfigurationRequest& request, StatusResponse& response) = 0;
  virtual void HandlePutSchedule(const PutScheduleRequest& request, StatusResponse& response) = 0;
  virtual void HandleDeleteSchedule(const ScheduleNameRequest& request, StatusResponse& response) = 0;
  virtual void HandleDisableSchedule(const ScheduleNameRequest& request, StatusResponse& response) = 0;
  virtual void HandleEnableSchedule(const ScheduleNameRequest& request, StatusResponse& response) = 0;
  virtual void HandleRenameSchedule(const RenameScheduleRequest& request, StatusResponse& response) = 0;
  virtual void HandleRunScheduleNow(const ScheduleNameRequest& request, StatusResponse& response) = 0;
  virtual void HandleGetComputerReport(const ConsoleRequestHeader& request, ComputerReportResponse& response) = 0;
  virtual void HandleGetDriveStatus(const ConsoleRequestHeader& request, DriveStatusResponse& response) = 0;
  virtual void HandleStartDefragOnline(const DefragOnlineRequest& request, StatusResponse& response) = 0;
  virtual void HandleStopDrive(const DriveNameRequest& request, StatusResponse& response) = 0;
  virtual void HandleStopAllDrives(const ConsoleRequestHeader& request, StatusResponse& response) = 0;

 protected:
  ~IConsoleHandlers() = default;
};

void DispatchConsoleRequest(const std::vector<BYTE>& request, std::vector<BYTE>& reply, IConsoleHandlers& handlers);
