// The one owner template behind every handle owner (win/uniquehandle.h):
// apart, because it needs no Windows header, so code that reads a C
// library's headers whose names clash with the platform's (libntfs-3g) can
// own that library's handles the same way.
#pragma once

namespace win {

// Owns one handle of the kind `Traits` describes (Traits::Type, Traits::Empty(),
// Traits::Held(handle), Traits::Close(handle)). `Put` is for functions that
// return a handle through a pointer; `Release` hands the handle on without
// closing it.
template <typename Traits>
class UniqueResource {
 public:
  using Type = typename Traits::Type;

  UniqueResource() = default;
  explicit UniqueResource(Type handle) : handle_(handle) {}
  ~UniqueResource() { Reset(); }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : handle_(other.Release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  Type Get() const { return handle_; }
  bool Valid() const { return Traits::Held(handle_); }
  explicit operator bool() const { return Valid(); }
  // Closes the held handle first.
  Type* Put() {
    Reset();
    return &handle_;
  }
  Type Release() {
    Type handle = handle_;
    handle_ = Traits::Empty();
    return handle;
  }
  void Reset(Type handle = Traits::Empty()) {
    if (Valid()) Traits::Close(handle_);
    handle_ = handle;
  }

 private:
  Type handle_ = Traits::Empty();
};

}  // namespace win
