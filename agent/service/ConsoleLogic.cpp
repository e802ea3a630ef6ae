// CCControlLogic (see ConsoleLogic.h).
#include "agent/service/ConsoleLogic.h"

#include <memory>

#include "agent/service/ConsoleHandlers.h"
#include "common/bytes/ByteWriter.h"

namespace {

// A report's reply carries its rows only when it is the report itself: a
// reply cut to its header (a failure) carried nothing.
bool CarriesReport(const SerialBuffer& reply) {
  std::uint32_t code = 0, result = 0;
  CByteReader in(reply.data(), reply.size());
  return reply.size() > 2 * kStreamU32Size && in.U32(&code) && in.U32(&result) && result == 0;
}

}  // namespace

void CCControlLogic::dispatch(const SerialBuffer& request, SerialBuffer& reply) {
  RpcReplyReceipt receipt;
  dispatchWithReceipt(request, reply, receipt);
  if (receipt) receipt(true);
}

void CCControlLogic::dispatchWithReceipt(const SerialBuffer& request, SerialBuffer& reply, RpcReplyReceipt& receipt) {
  receipt = nullptr;
  CConsoleHandlers handlers;
  DispatchConsoleRequest(request, reply, handlers);
  std::unique_ptr<PendingDelivery> delivery = handlers.TakeDelivery();
  if (!delivery || !CarriesReport(reply)) return;  // dropping it releases the console's lock
  std::shared_ptr<PendingDelivery> shared(std::move(delivery));
  receipt = [shared](bool sent) mutable {
    // Booked only once the console has it; either way the lock goes.
    if (sent) shared->Book();
    shared.reset();
  };
}
