// CMarshalledInterface: one server interface marshalled once into a memory
// stream (table-strong, so it can be unmarshalled any number of times until
// released) from which every call takes a proxy of its own. The GUI thread
// and the listener threads may then call the same server without passing
// an interface pointer between threads.
//
// A client owns at most one holder and counts as connected exactly while it
// does. The holder's stream position is shared by every caller, so the
// seek to its start and the unmarshal that follows are made under one lock:
// two threads unmarshalling at once would otherwise read from each other's
// positions.
#pragma once

#include <mutex>

#include "win/com.h"
#include "win/core.h"

template <typename Interface, const IID* Iid>
class CMarshalledInterface {
 public:
  CMarshalledInterface() = default;
  ~CMarshalledInterface() {
    while (Release() != 0) {
    }
  }
  CMarshalledInterface(const CMarshalledInterface&) = delete;
  CMarshalledInterface& operator=(const CMarshalledInterface&) = delete;

  // Marshals `object` into a new stream: S_OK, or the HRESULT of the step
  // that failed (then the holder keeps no stream and Get fails).
  HRESULT Create(Interface* object) {
    if (!object) return E_POINTER;
    ReleaseAll();
    IStream* stream = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (FAILED(hr)) return hr;
    hr = CoMarshalInterface(stream, *Iid, object, MSHCTX_INPROC, nullptr, MSHLFLAGS_TABLESTRONG);
    if (FAILED(hr)) {
      stream->Release();
      return hr;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_stream = stream;
    m_count = 1;
    return S_OK;
  }

  // A new proxy for the calling thread; the caller releases it.
  // E_POINTER without an out-pointer, E_INVALIDARG without a stream.
  HRESULT Get(Interface** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_stream) return E_INVALIDARG;
    const LARGE_INTEGER start{};
    HRESULT hr = m_stream->Seek(start, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    return CoUnmarshalInterface(m_stream, *Iid, reinterpret_cast<void**>(object));
  }

  // One more owner of the same marshal data.
  void AddRef() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_count) ++m_count;
  }

  // Drops one owner; the last releases the marshal data (and with it the
  // reference the data held on the object) and the stream. The count left.
  LONG Release() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_count == 0) return 0;
    if (--m_count > 0) return m_count;
    if (m_stream) {
      const LARGE_INTEGER start{};
      m_stream->Seek(start, STREAM_SEEK_SET, nullptr);
      CoReleaseMarshalData(m_stream);
      m_stream->Release();
      m_stream = nullptr;
    }
    return 0;
  }

 private:
  void ReleaseAll() {
    while (Release() != 0) {
    }
  }

  std::mutex m_lock;
  LONG m_count = 0;
  IStream* m_stream = nullptr;
};

// Get through a holder that may be missing: E_POINTER then, as a client
// without a connection has no holder.
template <typename Holder, typename Interface>
HRESULT GetFromHolder(Holder* holder, Interface** object) {
  if (object) *object = nullptr;
  if (!holder) return E_POINTER;
  return holder->Get(object);
}
