// CCControlLogic: the remote console's request handler, shared by the TCP
// server's connection threads and the agent object's ManageFromConsole.
// It reads the 32-bit request code at the start of a request record,
// decodes and runs the request (CConsoleHandlers, one per request) and
// writes the response record; a request it does not know gets no response
// bytes. It keeps nothing between requests.
//
// A computer report books what it carried as delivered through the
// receipt, once the caller has sent the reply; plain dispatch books at
// once.
#pragma once

#include "common/rpc/RpcInterfaces.h"

class CCControlLogic : public IRpcServerLogic {
 public:
  void dispatch(const SerialBuffer& request, SerialBuffer& reply) override;
  void dispatchWithReceipt(const SerialBuffer& request, SerialBuffer& reply, RpcReplyReceipt& receipt) override;
};
