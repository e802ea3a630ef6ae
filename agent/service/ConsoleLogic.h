// CCControlLogic: the remote console's request handler, shared by the TCP
// server's connection threads and the agent object's ManageFromConsole.
// It reads the 32-bit request code at the start of a request record,
// decodes and runs the request and writes the response record; a request
// it does not know gets no response bytes. The requests themselves are
// added with the console's record format; until then every code is
// unknown.
#pragma once

#include "RpcInterfaces.h"

class CCControlLogic : public IRpcServerLogic {
 public:
  void dispatch(const SerialBuffer& request, SerialBuffer& reply) override;
};
