// The state tools' records (see StateToolListener.h). Each reader starts at
// the payload's message type and reads every field of its type; the
// handler runs only when all of them were there.
#include "gui/clients/StateToolListener.h"

namespace {

// Turns a notification's bytes into typed fields and hands them to the matching virtual handler.
// The dispatcher picks a reader by its type argument; the reader moves one cursor through the
// payload in field order, and its && chain stops at the first field that is missing. Earlier
// fields may be filled by then, so a reader's output counts only when it returned true.
bool ReadStateCode(const NotificationBuffer& payload, int32_t* code) {
  ReadCursor at(payload);
  uint32_t type = 0;
  return ReadInt32At(&type, at) && ReadInt32At(code, at);
}

bool ReadProgressText(const NotificationBuffer& payload, std::u16string* text, double* percent) {
  ReadCursor at(payload);
  uint32_t type = 0;
  // The type at the front is read just to bring the cursor to the text; the switch has already
  // chosen by the caller's type.
  return ReadInt32At(&type, at) && ReadStringAt(text, at) && ReadDoubleAt(percent, at);
}

bool ReadTraceClean(const NotificationBuffer& payload, TraceCleanProgressMessage* m) {
  ReadCursor at(payload);
  // Five integers come before the user name here, against four in ReadTraceAnalyze. Two integer
  // reads in the wrong order would still succeed and fill the fields with each other's values.
  return ReadInt32At(&m->type, at) && ReadInt32At(&m->percent, at) && ReadInt32At(&m->result, at) &&
         ReadInt32At(&m->kind, at) && ReadInt32At(&m->browser, at) && ReadStringAt(&m->user, at);
}

bool ReadTraceAnalyze(const NotificationBuffer& payload, TraceAnalyzeProgressMessage* m) {
  ReadCursor at(payload);
  return ReadInt32At(&m->type, at) && ReadInt32At(&m->percent, at) && ReadInt32At(&m->result, at) &&
         ReadInt32At(&m->reserved, at) && ReadStringAt(&m->user, at);
}

bool ReadPercentText(const NotificationBuffer& payload, PercentTextMessage* m) {
  ReadCursor at(payload);
  return ReadInt32At(&m->type, at) && ReadInt32At(&m->percent, at) && ReadStringAt(&m->text, at);
}

}  // namespace

void CNQ2StateListener::OnNotification(uint32_t type, const NotificationBuffer& payload) {
  switch (type) {
    case kStatePhase: {
      int32_t code = 0;
      if (ReadStateCode(payload, &code)) OnStateCode(code);
      break;
    }
    case kDuplicateTextNumber: {
      std::u16string text;
      double percent = 0;
      if (ReadProgressText(payload, &text, &percent)) OnProgressText(text, percent);
      break;
    }
    case kStateValue: {
      int32_t code = 0;
      // The record is laid out like that of kStatePhase, so one reader serves both, but this code
      // goes to the error handler.
      if (ReadStateCode(payload, &code)) OnToolError(code);
      break;
    }
    case kTraceProgress: {
      TraceCleanProgressMessage message;
      if (ReadTraceClean(payload, &message)) OnTraceCleanProgress(message);
      break;
    }
    case kTraceCount: {
      TraceAnalyzeProgressMessage message;
      if (ReadTraceAnalyze(payload, &message)) OnTraceAnalyzeProgress(message);
      break;
    }
    case kTempCleanText: {
      PercentTextMessage message;
      if (ReadPercentText(payload, &message)) OnCleanProgress(message);
      break;
    }
    case kShredProgress: {
      PercentTextMessage message;
      if (ReadPercentText(payload, &message)) OnShredProgress(message);
      break;
    }
    default:
      break;
  }
}
