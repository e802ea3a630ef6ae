// The field coding of the schedule values on memory streams (see
// SchedulerInternal.h). Every number is little-endian, whatever the host.
#include "agent/service/scheduler/SchedulerInternal.h"
#include "common/bytes/StreamFields.h"
#include "win/atl.h"

using win::atl::CComPtr;

namespace scheduler_internal {

HRESULT CreateMemoryStream(IStream** stream) { return CreateStreamOnHGlobal(nullptr, TRUE, stream); }

HRESULT StreamBytes(IStream* stream, std::vector<BYTE>& bytes) {
  bytes.clear();
  STATSTG stat{};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  LARGE_INTEGER zero{};
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  bytes.resize(static_cast<std::size_t>(stat.cbSize.QuadPart));
  return bytes.empty() ? S_OK : ReadStreamExact(stream, bytes.data(), static_cast<ULONG>(bytes.size()));
}

}  // namespace scheduler_internal
