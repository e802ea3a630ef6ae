// Encoding and decoding the session pipe's records (see AgentS1Protocol.h).
#include "common/rpc/AgentS1Protocol.h"

#include "common/bytes/ByteReader.h"
#include "common/bytes/ByteWriter.h"

// Session 2 gives "Sessions\2\" and the pipe's name; the digits are ASCII, so widening each char
// is enough.
std::u16string AgentS1PipeName(DWORD session) {
  std::u16string name = u"Sessions\\";
  for (char c : std::to_string(session)) name += static_cast<char16_t>(c);
  return name + u"\\" + kAgentS1PipeName;
}

SerialBuffer AgentS1Request::Encode() const {
  SerialBuffer out;
  CByteWriter(out).U32(code);
  return out;
}

// Takes nothing off the message: a Decode afterwards starts again at the code.
bool AgentS1Request::ReadCode(const SerialBuffer& message, DWORD* code) {
  CByteReader reader(message.data(), message.size());
  return reader.U32(code);
}

SerialBuffer RunCommandRequest::Encode() const {
  SerialBuffer out;
  CByteWriter writer(out);
  writer.U32(code);
  writer.Text(commandLine);
  return out;
}

bool RunCommandRequest::Decode(const SerialBuffer& message) {
  // The count is the sender's word: the reader holds it to what arrived.
  CByteReader reader(message.data(), message.size());
  // The fields are read in the order Encode wrote them. When the text fails, `code` has already
  // been replaced, so a failed request's fields are not to be used.
  return reader.U32(&code) && reader.Text(&commandLine);
}

SerialBuffer ShutdownRequest::Encode() const {
  SerialBuffer out;
  CByteWriter writer(out);
  writer.U32(code);
  writer.U8(reboot);
  return out;
}

bool ShutdownRequest::Decode(const SerialBuffer& message) {
  CByteReader reader(message.data(), message.size());
  return reader.U32(&code) && reader.U8(&reboot);
}

// Five bytes with `byte_form`, eight without. Nothing in the reply tells which, so both ends must
// derive the form from the request code.
SerialBuffer AgentS1Reply::Encode(bool byte_form) const {
  SerialBuffer out;
  CByteWriter writer(out);
  writer.U32(result);
  // Only the low byte travels: a value of 256 would arrive as 0.
  if (byte_form)
    writer.U8(static_cast<BYTE>(value));
  else
    writer.U32(value);
  return out;
}

bool AgentS1Reply::Decode(const SerialBuffer& reply, bool byte_form) {
  CByteReader reader(reply.data(), reply.size());
  if (!reader.U32(&result)) return false;
  // A failure's value is a u32 whatever the request (16389 and 0).
  if (result != 0) {
    // Returns before the value is read, so a failure decodes in either form, even from its four
    // result bytes alone.
    value = 0;
    return true;
  }
  if (byte_form) {
    BYTE byte = 0;
    if (!reader.U8(&byte)) return false;
    value = byte;
    return true;
  }
  return reader.U32(&value);
}
