// The printf-style formatter over UTF-16 shared by wsprintfW, swprintf and
// FormatMessageW's inserts (private to the core).
//
// Windows' wide conventions: %s and %ls/%ws take UTF-16 text, %S and %hs take
// 8-bit text, %c is a UTF-16 unit and %C/%hc an 8-bit one; size prefixes
// h, l, ll, I64, I32, I and z; flags - + 0 space #; width and precision may
// be '*'; conversions d i u x X o c s S p e E f g G n(ignored) %.
#pragma once

#include <cstdarg>
#include <string>

#include "win/types.h"

namespace win::core {

// Where the arguments come from: a va_list or an array of DWORD_PTR.
class FormatArguments {
 public:
  virtual ~FormatArguments() = default;
  virtual int64_t Int() = 0;          // an int-sized value
  virtual int64_t Int64() = 0;        // a 64-bit value
  virtual const void* Pointer() = 0;  // strings and %p
  virtual double Real() = 0;
};

class VaFormatArguments final : public FormatArguments {
 public:
  explicit VaFormatArguments(va_list args) { va_copy(args_, args); }
  ~VaFormatArguments() override { va_end(args_); }
  int64_t Int() override { return va_arg(args_, int); }
  int64_t Int64() override { return va_arg(args_, long long); }
  const void* Pointer() override { return va_arg(args_, const void*); }
  double Real() override { return va_arg(args_, double); }

 private:
  va_list args_;
};

class ArrayFormatArguments final : public FormatArguments {
 public:
  explicit ArrayFormatArguments(const DWORD_PTR* values) : values_(values) {}
  int64_t Int() override { return static_cast<int32_t>(*values_++); }
  int64_t Int64() override { return static_cast<int64_t>(*values_++); }
  const void* Pointer() override { return reinterpret_cast<const void*>(*values_++); }
  double Real() override {
    double d;
    static_assert(sizeof d == sizeof *values_);
    __builtin_memcpy(&d, values_++, sizeof d);
    return d;
  }

 private:
  const DWORD_PTR* values_;
};

// Formats `format` (UTF-16) with the given arguments.
std::u16string FormatWide(const WCHAR* format, FormatArguments& args);

}  // namespace win::core
