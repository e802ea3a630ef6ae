// The address of a subscription: a computer name and a connection id that
// together name the subscriber's mailslot.
//
// A client makes a new connection id (a UUID in lower case), creates
// "\\.\mailslot\<id>" and passes the computer name and the id to a server's
// Subscribe. A server accepts only a subscriber on this computer (an empty
// name, "." or this computer's name in any letter case) with an id that is a
// lower-case UUID: anything else would let a caller point the server's
// writes at a path of its choosing.
#pragma once

#include <string>

// A new connection id: a UUID's 36 characters, lower case, no braces.
std::u16string NewConnectionId();

bool IsAcceptedSubscriberAddress(const std::u16string& computer_name, const std::u16string& connection_id);

// The subscription a (computer name, connection id) pair names, for
// finding it again: one text for every spelling of one local subscriber
// (the id as a GUID in any letter case, with or without its braces; the
// computer's name in any case, each of "", "." and this computer's name a
// subscriber of its own). Empty when the pair names no subscriber a server
// accepts.
std::u16string SubscriptionKey(const std::u16string& computer_name, const std::u16string& connection_id);

// "\\.\mailslot\<id>" for this computer (an empty name or its own),
// else "\\<computer>\mailslot\<id>".
std::u16string SubscriberMailslotPath(const std::u16string& computer_name, const std::u16string& connection_id);
