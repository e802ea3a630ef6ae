// What a tool sends its subscribers: records of the state tools' message
// types (2000 to 2006, StateNotificationTypes.h), each one mailslot message
// behind the subscriber's sequence number, and the message texts they
// carry, filled argument by argument.
#pragma once

#include <string>

#include "common/notify/StateNotificationTypes.h"
#include "common/translation/FormatArg.h"
#include "win/types.h"

// Fills the first argument of a translated template: every "%1" not
// followed by a digit becomes the argument (right-aligned in `width`
// characters of `fill` when width >= 0; never cut), and every higher "%n"
// becomes "%n-1", so that k calls fill k arguments in order. Text an earlier
// call put in is never searched or renumbered again: a file path holding
// "%2" stays as it is.
inline CFormatText FormatMessageArgs(const CFormatText& text, const std::u16string& argument, int width = -1,
                                     char16_t fill = u' ') {
  return FormatArg(text, argument, width, fill);
}
