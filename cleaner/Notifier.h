// The progress face of the cleaner's module, through which the analysis,
// clean and rollback passes report their progress codes on the worker
// thread. An abstract interface of the module, not a COM interface.
#pragma once

#include <cstdint>
#include <string>

class INotifier {
 public:
  // A progress code and its text; the module looks the code up and
  // publishes the busy state and percentage for a known one.
  virtual void Notify(std::int32_t code, std::int32_t value, const std::u16string& text) = 0;

 protected:
  ~INotifier() = default;
};
