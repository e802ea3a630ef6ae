// Encoding and decoding the session pipe's records (see AgentS1Protocol.h).
#include "AgentS1Protocol.h"

#include <cstring>

namespace {

void PutU32(SerialBuffer& out, DWORD value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

bool GetU32(const SerialBuffer& in, std::size_t at, DWORD* value) {
  if (in.size() < 4 || at > in.size() - 4) return false;
  *value = static_cast<DWORD>(in[at]) | static_cast<DWORD>(in[at + 1]) << 8 | static_cast<DWORD>(in[at + 2]) << 16 |
           static_cast<DWORD>(in[at + 3]) << 24;
  return true;
}

}  // namespace

SerialBuffer AgentS1Request::Encode() const {
  SerialBuffer out;
  PutU32(out, code);
  return out;
}

bool AgentS1Request::ReadCode(const SerialBuffer& message, DWORD* code) { return GetU32(message, 0, code); }

SerialBuffer RunCommandRequest::Encode() const {
  SerialBuffer out;
  PutU32(out, code);
  PutU32(out, static_cast<DWORD>(commandLine.size()));
  for (char16_t unit : commandLine) {
    out.push_back(static_cast<BYTE>(unit & 0xFF));
    out.push_back(static_cast<BYTE>(unit >> 8));
  }
  return out;
}

bool RunCommandRequest::Decode(const SerialBuffer& message) {
  DWORD count = 0;
  if (!GetU32(message, 0, &code) || !GetU32(message, 4, &count)) return false;
  // The count is the sender's word: it must fit in what arrived.
  if (count > (message.size() - 8) / 2) return false;
  commandLine.resize(count);
  for (DWORD i = 0; i < count; ++i)
    commandLine[i] = static_cast<char16_t>(message[8 + 2 * i] | message[8 + 2 * i + 1] << 8);
  return true;
}

SerialBuffer ShutdownRequest::Encode() const {
  SerialBuffer out;
  PutU32(out, code);
  out.push_back(reboot);
  return out;
}

bool ShutdownRequest::Decode(const SerialBuffer& message) {
  if (!GetU32(message, 0, &code) || message.size() < 5) return false;
  reboot = message[4];
  return true;
}

SerialBuffer AgentS1Reply::Encode(bool byte_form) const {
  SerialBuffer out;
  PutU32(out, result);
  if (byte_form)
    out.push_back(static_cast<BYTE>(value));
  else
    PutU32(out, value);
  return out;
}

bool AgentS1Reply::Decode(const SerialBuffer& reply, bool byte_form) {
  if (!GetU32(reply, 0, &result)) return false;
  // A failure's value is a u32 whatever the request (16389 and 0).
  if (result != 0) {
    value = 0;
    return true;
  }
  if (byte_form) {
    if (reply.size() < 5) return false;
    value = reply[4];
    return true;
  }
  return GetU32(reply, 4, &value);
}
