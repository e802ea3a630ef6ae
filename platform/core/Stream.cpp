// IStream over global memory (CreateStreamOnHGlobal, GetHGlobalFromStream).
//
// The stream's size is the block's size: writing past the end grows the
// block (zero-filling any gap), SetSize resizes it. Clones share the block
// and keep their own position; the block is freed with the last stream when
// the creator asked for delete-on-release. One lock per block serialises
// access, and reference counts are atomic, so streams may be used from
// several threads.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "win/core.h"

namespace {

// One memory block with its lock, held through a shared_ptr by a stream and its clones. The
// destructor runs when the last holder lets go, so no stream frees the handle itself.
struct SharedBlock {
  HGLOBAL memory = nullptr;
  bool delete_on_release = false;
  std::mutex lock;
  ~SharedBlock() {
    if (delete_on_release && memory) GlobalFree(memory);
  }
};

// Pairs a shared block with a private position. position_ may lie past the end of the block: Read
// then finds nothing, and Write fills the gap. Objects live on the heap and end through Release,
// which the private destructor enforces.
class CHGlobalStream final : public IStream {
 public:
  explicit CHGlobalStream(std::shared_ptr<SharedBlock> block, uint64_t position = 0)
      : block_(std::move(block)), position_(position) {}

  HGLOBAL Memory() const { return block_->memory; }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
      *object = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The count is kept in a local because references_ is gone once the object has been deleted.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    if (!buffer && size) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> guard(block_->lock);
    const uint64_t total = GlobalSize(block_->memory);
    // A position past the end must be caught first, since total - position_ is unsigned and would
    // wrap. With 10 bytes, position 8 and a request for 5, count is min(5, 2) = 2.
    const ULONG count = position_ >= total ? 0 : static_cast<ULONG>(std::min<uint64_t>(size, total - position_));
    if (count) {
      auto* data = static_cast<const BYTE*>(GlobalLock(block_->memory));
      std::memcpy(buffer, data + position_, count);
      GlobalUnlock(block_->memory);
    }
    position_ += count;
    if (read) *read = count;
    return S_OK;  // a short count at the end is not an error
  }

  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && size) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> guard(block_->lock);
    // An empty write stops here, so it does not grow the block even when the position is past the
    // end.
    if (size == 0) return S_OK;
    const uint64_t end = position_ + size;
    // Growing comes before GlobalLock because Resize may replace the handle. If it fails,
    // position_ is unchanged and written stays 0.
    if (end > GlobalSize(block_->memory) && !Resize(end)) return STG_E_MEDIUMFULL;
    auto* data = static_cast<BYTE*>(GlobalLock(block_->memory));
    std::memcpy(data + position_, buffer, size);
    GlobalUnlock(block_->memory);
    position_ = end;
    if (written) *written = size;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* new_position) override {
    std::lock_guard<std::mutex> guard(block_->lock);
    int64_t base;
    switch (origin) {
      case STREAM_SEEK_SET:
        base = 0;
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<int64_t>(position_);
        break;
      case STREAM_SEEK_END:
        base = static_cast<int64_t>(GlobalSize(block_->memory));
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    const int64_t target = base + move.QuadPart;
    // A target before the start is refused and leaves position_ alone. One past the end is
    // accepted, and the block does not grow until data is written there.
    if (target < 0 || (move.QuadPart > 0 && target < base)) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(target);
    if (new_position) new_position->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER new_size) override {
    std::lock_guard<std::mutex> guard(block_->lock);
    return Resize(new_size.QuadPart) ? S_OK : STG_E_MEDIUMFULL;
  }

  HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (!target) return STG_E_INVALIDPOINTER;
    uint64_t total_read = 0, total_written = 0;
    BYTE chunk[16384];
    HRESULT hr = S_OK;
    // Read takes and drops the block's lock for each chunk, so it is not held during
    // target->Write. The target may be a clone on the same block, and std::mutex cannot be taken
    // twice by one thread. Asking for more than is left is no error: the loop ends when Read
    // yields 0 bytes.
    while (total_read < size.QuadPart) {
      ULONG got = 0;
      hr = Read(chunk, static_cast<ULONG>(std::min<uint64_t>(sizeof chunk, size.QuadPart - total_read)), &got);
      if (FAILED(hr) || got == 0) break;
      total_read += got;
      ULONG put = 0;
      hr = target->Write(chunk, got, &put);
      total_written += put;
      if (FAILED(hr)) break;
    }
    if (read) read->QuadPart = total_read;
    if (written) written->QuadPart = total_written;
    return hr;
  }

  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> guard(block_->lock);
    // Clearing the structure leaves pwcsName null, so the caller gets no name to free, whatever
    // flags it passed.
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = GlobalSize(block_->memory);
    stat->grfMode = 2;  // STGM_READWRITE
    return S_OK;
  }

  HRESULT Clone(IStream** clone) override {
    if (!clone) return STG_E_INVALIDPOINTER;
    // The lock keeps position_ steady while it is copied. The clone starts with its own count of
    // 1, which belongs to the caller.
    std::lock_guard<std::mutex> guard(block_->lock);
    *clone = new CHGlobalStream(block_, position_);
    return S_OK;
  }

 private:
  ~CHGlobalStream() = default;

  // Called with the block's lock held.
  bool Resize(uint64_t size) {
    // Sizes above 68,719,476,720 bytes are refused before the allocator is asked.
    if (size > 0xFFFFFFFFull * 16) return false;
    HGLOBAL resized = GlobalReAlloc(block_->memory, static_cast<SIZE_T>(size), GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!resized) return false;
    block_->memory = resized;  // a fixed block the caller gave may have moved
    return true;
  }

  std::shared_ptr<SharedBlock> block_;
  uint64_t position_;
  std::atomic<ULONG> references_{1};
};

}  // namespace

extern "C" {

HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL delete_on_release, IStream** stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  auto block = std::make_shared<SharedBlock>();
  // Without a caller's block the stream starts on an empty movable one. If that allocation fails,
  // block->memory is still null and the destructor frees nothing.
  if (!memory) {
    memory = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (!memory) return E_OUTOFMEMORY;
  }
  block->memory = memory;
  block->delete_on_release = delete_on_release;
  *stream = new CHGlobalStream(std::move(block));
  return S_OK;
}

HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* memory) {
  if (!memory) return E_INVALIDARG;
  *memory = nullptr;
  // The cast gives null for a null stream as well as for another IStream implementation, so both
  // end in E_INVALIDARG. The handle returned still belongs to the block, and a later resize may
  // replace it.
  auto* ours = dynamic_cast<CHGlobalStream*>(stream);
  if (!ours) return E_INVALIDARG;
  *memory = ours->Memory();
  return S_OK;
}
}
