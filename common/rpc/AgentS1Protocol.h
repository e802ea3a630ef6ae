// The records of the session pipe between the agent and the per-session
// agent: one request message (a u32 code and its fields) answered by one
// reply message (a u32 result and a one-byte or u32 value). Integers are
// little-endian; a string is a u32 count of UTF-16 units and the units.
#pragma once

#include <string>

#include "common/rpc/RpcInterfaces.h"
#include "win/errors.h"
#include "win/types.h"

// The pipe's name below "\\.\pipe\Sessions\<session>\": the pipe of the
// session's own per-session agent, which no other account can create.
inline constexpr char16_t kAgentS1PipeName[] = u"0DDF7A59-EED4-4C6B-A0D7-6088BD16107E";
// The name below "\\.\pipe\" of the per-session agent's pipe in `session`.
std::u16string AgentS1PipeName(DWORD session);

// What the agent answers when the per-session agent it started could not
// serve because another server, one it does not believe, holds the pipe's
// name.
inline constexpr DWORD kAgentS1NameTaken = ERROR_ALREADY_EXISTS;

// The result of a request that is unknown or cannot be read.
inline constexpr DWORD kAgentS1Failure = 16389;

enum EAgentS1RequestCode : DWORD {
  AgentS1ScreenSaver = 1,  // reply byte: screen saver runs or monitor off
  AgentS1LastInput = 2,    // reply u32: tick of the last input
  AgentS1RunCommand = 3,   // reply u32: the process start's error
  AgentS1Shutdown = 4,     // reply u32: 0, 5 or the process start's error
  AgentS1Quit = 100,       // reply byte: 1
};

// A request without fields: its code alone.
struct AgentS1Request {
  DWORD code = 0;
  SerialBuffer Encode() const;
  // The code at the start of a message; false when it is shorter than 4 bytes.
  static bool ReadCode(const SerialBuffer& message, DWORD* code);
};

struct RunCommandRequest {
  DWORD code = AgentS1RunCommand;
  std::u16string commandLine;
  SerialBuffer Encode() const;
  // False when the message ends before the string does.
  bool Decode(const SerialBuffer& message);
};

struct ShutdownRequest {
  DWORD code = AgentS1Shutdown;
  BYTE reboot = 0;
  SerialBuffer Encode() const;
  bool Decode(const SerialBuffer& message);
};

struct AgentS1Reply {
  DWORD result = 0;
  DWORD value = 0;
  // Replies to requests 1 and 100 carry one byte of value, all others four.
  SerialBuffer Encode(bool byte_form) const;
  // False when the reply is shorter than a result and its value.
  bool Decode(const SerialBuffer& reply, bool byte_form);
};
