// A second account of the test machine: "nobody", with a profile folder
// C:\Users\nobody and a real ntuser.dat hive file, not loaded.
#pragma once

#include <string>

// Its SID, the profile made on first use; empty when it cannot be made (the
// tests do not run as the administrator, or there is no such account).
std::u16string VisitorSid();
