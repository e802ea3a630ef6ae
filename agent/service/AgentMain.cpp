// Nq2Agent.exe: the agent's service and COM local server.
#include "agent/service/ServiceModule.h"

int main() { return AgentWinMain(); }
