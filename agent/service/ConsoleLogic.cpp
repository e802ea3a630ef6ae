// CCControlLogic (see ConsoleLogic.h).
#include "ConsoleLogic.h"

void CCControlLogic::dispatch(const SerialBuffer&, SerialBuffer& reply) { reply.clear(); }
