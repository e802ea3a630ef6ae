// The two pieces every listing of a folder through FindFirstFileW needs:
// joining a native path and a name, and an entry's size from its halves.
#pragma once

#include <string>

// name alone when dir is empty; otherwise dir, "\" unless dir ends with one,
// then name.
std::u16string JoinPath(const std::u16string& dir, const std::u16string& name);

// The logical size of a listed entry, from its two 32-bit halves.
double FindDataSize(unsigned long high, unsigned long low);
