/*
 * Turns the bytes of one console request into a call on IConsoleHandlers and the outcome back into
 * bytes. The leading 32-bit code selects the request and response records and the handler; Run
 * then parses the request, calls the handler and serialises its response. An empty reply means
 * that the request was too short to hold a code or that its code is unknown.
 */
#include "agent/data/ConsoleDispatch.h"

#include <new>

#include "win/errors.h"

namespace {

// Reads the request record from the start of the request, calls the
// handler, writes the response. A handler's failure to allocate answers
// E_OUTOFMEMORY rather than ending the service.
template <class Request, class Response, class Handler>
void Run(const std::vector<BYTE>& bytes, std::vector<BYTE>& reply, std::uint32_t code, Handler handle) {
  Request request;
  // Built with the request's code, as are the two failure responses below.
  Response response(code);
  CByteReader in(bytes.data(), bytes.size());
  if (!request.Read(in)) {
    // A refusal is a StatusResponse even where success would give a larger record such as
    // ComputerReportResponse, so whoever reads the reply must be prepared for either.
    StatusResponse refused(code);
    refused.Result = E_INVALIDARG;
    reply = SerializeResponse(refused);
    return;
  }
  // Serialising is inside the try block as well, so a report too large to allocate is also
  // answered with E_OUTOFMEMORY. Exceptions other than bad_alloc pass through to the caller.
  try {
    handle(request, response);
    reply = SerializeResponse(response);
  } catch (const std::bad_alloc&) {
    StatusResponse failed(code);
    failed.Result = E_OUTOFMEMORY;
    reply = SerializeResponse(failed);
  }
}

}  // namespace

void DispatchConsoleRequest(const std::vector<BYTE>& bytes, std::vector<BYTE>& reply, IConsoleHandlers& h) {
  // Cleared first so that the early returns leave an empty reply even if the caller reuses the
  // vector.
  reply.clear();
  std::uint32_t code = 0;
  // A separate reader only looks at the code; Run starts again at the first byte because the
  // request records include it. A request of three bytes ends here without a reply.
  CByteReader peek(bytes.data(), bytes.size());
  if (!peek.U32(&code)) return;
  switch (static_cast<ConsoleRequestCode>(code)) {
    case ConsoleRequestCode::ApplyConfiguration:
      return Run<ApplyConfigurationRequest, StatusResponse>(
          bytes, reply, code, [&](auto& q, auto& r) { h.HandleApplyConfiguration(q, r); });
    case ConsoleRequestCode::PutSchedule:
      return Run<PutScheduleRequest, StatusResponse>(bytes, reply, code,
                                                     [&](auto& q, auto& r) { h.HandlePutSchedule(q, r); });
    // Deleting, disabling, enabling and running a schedule now all use ScheduleNameRequest, so
    // only the code tells them apart and each case must name its own handler.
    case ConsoleRequestCode::DeleteSchedule:
      return Run<ScheduleNameRequest, StatusResponse>(bytes, reply, code,
                                                      [&](auto& q, auto& r) { h.HandleDeleteSchedule(q, r); });
    case ConsoleRequestCode::DisableSchedule:
      return Run<ScheduleNameRequest, StatusResponse>(bytes, reply, code,
                                                      [&](auto& q, auto& r) { h.HandleDisableSchedule(q, r); });
    case ConsoleRequestCode::EnableSchedule:
      return Run<ScheduleNameRequest, StatusResponse>(bytes, reply, code,
                                                      [&](auto& q, auto& r) { h.HandleEnableSchedule(q, r); });
    case ConsoleRequestCode::RenameSchedule:
      return Run<RenameScheduleRequest, StatusResponse>(bytes, reply, code,
                                                        [&](auto& q, auto& r) { h.HandleRenameSchedule(q, r); });
    case ConsoleRequestCode::RunScheduleNow:
      return Run<ScheduleNameRequest, StatusResponse>(bytes, reply, code,
                                                      [&](auto& q, auto& r) { h.HandleRunScheduleNow(q, r); });
    // Requests without parameters are read as a bare ConsoleRequestHeader, as for the drive status
    // and stopping all drives.
    case ConsoleRequestCode::GetComputerReport:
      return Run<ConsoleRequestHeader, ComputerReportResponse>(
          bytes, reply, code, [&](auto& q, auto& r) { h.HandleGetComputerReport(q, r); });
    case ConsoleRequestCode::GetDriveStatus:
      return Run<ConsoleRequestHeader, DriveStatusResponse>(bytes, reply, code,
                                                            [&](auto& q, auto& r) { h.HandleGetDriveStatus(q, r); });
    case ConsoleRequestCode::StartDefragOnline:
      return Run<DefragOnlineRequest, StatusResponse>(bytes, reply, code,
                                                      [&](auto& q, auto& r) { h.HandleStartDefragOnline(q, r); });
    case ConsoleRequestCode::StopDrive:
      return Run<DriveNameRequest, StatusResponse>(bytes, reply, code,
                                                   [&](auto& q, auto& r) { h.HandleStopDrive(q, r); });
    case ConsoleRequestCode::StopAllDrives:
      return Run<ConsoleRequestHeader, StatusResponse>(bytes, reply, code,
                                                       [&](auto& q, auto& r) { h.HandleStopAllDrives(q, r); });
    default:
      return;  // not a request: no response
  }
}
