// The file-system run-time routines a file-system driver calls: LZNT1
// decompression, name dissection and expression matching, volume events and
// the sharing record of a file's opens.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/core/CaseFold.h"
#include "platform/core/NameExpression.h"
#include "platform/kernel/KernelInternal.h"
#include "win/strings.h"

namespace win::kernel {
namespace {

// The single listener for volume events, stored by SetVolumeEventSink and read by
// FsRtlNotifyVolumeEvent. Null means nobody listens, and the event is then dropped with a success
// status.
std::atomic<VolumeEventSink> g_volume_event_sink{nullptr};

constexpr ULONG kChunkOutput = 4096;
// The 16-bit chunk header holds the data size minus one in bits 0 to 11, the signature in bits 12
// to 14 and the compressed flag in bit 15. A header of 0xB003 has the right signature, is
// compressed and is followed by 3 + 1 = 4 data bytes.
constexpr USHORT kChunkSizeMask = 0x0FFF;
constexpr USHORT kChunkSignatureMask = 0x7000;
constexpr USHORT kChunkSignature = 0x3000;
constexpr USHORT kChunkCompressed = 0x8000;

// One compressed chunk: flag bytes, each followed by eight items (a literal
// byte, or a two-byte back reference whose split between length and
// displacement depends on how much of the chunk is already out).
NTSTATUS DecompressChunk(const UCHAR* in, ULONG in_size, PUCHAR out, ULONG out_room, ULONG* produced) {
  ULONG at = 0;
  ULONG done = 0;
  while (at < in_size && done < out_room) {
    const UCHAR flags = in[at++];
    for (int bit = 0; bit < 8 && at < in_size && done < out_room; ++bit) {
      if (!(flags & (1u << bit))) {
        out[done++] = in[at++];
        continue;
      }
      if (in_size - at < 2) return STATUS_BAD_COMPRESSION_BUFFER;
      const USHORT token = static_cast<USHORT>(in[at] | (in[at + 1] << 8));
      at += 2;
      if (done == 0) return STATUS_BAD_COMPRESSION_BUFFER;  // nothing to refer back to
      // The split moves as the chunk fills. With 1 to 16 bytes out, the length has 12 bits and the
      // displacement 4. With 100 bytes out, position runs 99, 49, 24, 12: three halvings, so the
      // mask is 0x01FF and the shift 9. Token 0x0605 then gives length 5 + 3 = 8 and displacement
      // 3 + 1 = 4, which writes the last four bytes twice more.
      USHORT length_mask = 0x0FFF;
      int displacement_shift = 12;
      for (ULONG position = done - 1; position >= 0x10; position >>= 1) {
        length_mask >>= 1;
        --displacement_shift;
      }
      const ULONG length = (token & length_mask) + 3u;
      const ULONG displacement = (static_cast<ULONG>(token) >> displacement_shift) + 1u;
      // `out` is the start of this chunk, so a reference cannot reach into an earlier chunk; one
      // that goes back further than `done` is corrupt input.
      if (displacement > done) return STATUS_BAD_COMPRESSION_BUFFER;
      // Byte by byte: a reference may overlap what it produces.
      for (ULONG i = 0; i < length && done < out_room; ++i, ++done) out[done] = out[done - displacement];
    }
  }
  *produced = done;
  return STATUS_SUCCESS;
}

NTSTATUS DecompressLznt1(PUCHAR out, ULONG out_size, const UCHAR* in, ULONG in_size, PULONG final_size) {
  ULONG in_at = 0;
  ULONG out_at = 0;
  ULONG chunk_start = 0;
  // A single leftover byte cannot hold a header and ends the stream without an error. The
  // subtraction cannot wrap, because in_at moves only past data already checked against in_size.
  while (in_size - in_at >= 2 && out_at < out_size) {
    const USHORT header = static_cast<USHORT>(in[in_at] | (in[in_at + 1] << 8));
    if (header == 0) break;  // the end mark
    if ((header & kChunkSignatureMask) != kChunkSignature) return STATUS_BAD_COMPRESSION_BUFFER;
    const ULONG data_size = (header & kChunkSizeMask) + 1u;
    in_at += 2;
    if (data_size > in_size - in_at) return STATUS_BAD_COMPRESSION_BUFFER;
    // A chunk that came out short leaves zeros up to the next chunk's place.
    if (out_at > chunk_start) {
      // If the first chunk gave 100 bytes and another header follows, bytes 100 to 4095 are zeroed
      // and the next chunk starts at 4096. The last chunk is not padded, so the final size ends at
      // its real data.
      const ULONG next = std::min(chunk_start + kChunkOutput, out_size);
      std::memset(out + out_at, 0, next - out_at);
      out_at = next;
      if (out_at >= out_size) break;
    }
    chunk_start = out_at;
    const ULONG room = std::min(kChunkOutput, out_size - out_at);
    ULONG produced = 0;
    if (header & kChunkCompressed) {
      if (NTSTATUS status = DecompressChunk(in + in_at, data_size, out + out_at, room, &produced); !NT_SUCCESS(status))
        return status;
    } else {
      if (data_size > kChunkOutput) return STATUS_BAD_COMPRESSION_BUFFER;
      produced = std::min(data_size, room);
      std::memcpy(out + out_at, in + in_at, produced);
    }
    out_at += produced;
    in_at += data_size;
  }
  *final_size = out_at;
  return STATUS_SUCCESS;
}

// The table is indexed by the code unit itself, so it must have an entry for each unit that can
// occur in a name. Without a table the platform's own folding applies.
WCHAR UpcaseOf(WCHAR c, const WCHAR* table) { return table ? table[c] : win::core::UpcaseUnit(c); }

}  // namespace

void SetVolumeEventSink(VolumeEventSink sink) { g_volume_event_sink = sink; }

}  // namespace win::kernel

using namespace win::kernel;

extern "C" {

NTSTATUS RtlDecompressBuffer(USHORT format, PUCHAR out, ULONG out_size, const UCHAR* in, ULONG in_size,
                             PULONG final_size) {
  if (final_size) *final_size = 0;
  if (format == COMPRESSION_FORMAT_NONE || format == COMPRESSION_FORMAT_DEFAULT) return STATUS_INVALID_PARAMETER;
  if (format != COMPRESSION_FORMAT_LZNT1) return STATUS_UNSUPPORTED_COMPRESSION;
  // A null buffer is accepted only with a size of zero. The size result is mandatory here,
  // although the line that clears it tolerates null so that the format errors can be reported
  // first.
  if (!final_size || (!out && out_size) || (!in && in_size)) return STATUS_INVALID_PARAMETER;
  return DecompressLznt1(out, out_size, in, in_size, final_size);
}

// For `\a\b\c`, first becomes `a` and rest becomes `b\c`, without the separator. Both point into
// the caller's buffer and are not terminated, so they are valid only as long as that buffer is.
void FsRtlDissectName(UNICODE_STRING path, PUNICODE_STRING first, PUNICODE_STRING rest) {
  *first = {0, 0, nullptr};
  *rest = {0, 0, nullptr};
  const std::size_t units = path.Length / 2;
  if (units == 0) return;
  std::size_t start = path.Buffer[0] == u'\\' ? 1 : 0;
  std::size_t end = start;
  while (end < units && path.Buffer[end] != u'\\') ++end;
  first->Buffer = path.Buffer + start;
  first->Length = first->MaximumLength = static_cast<USHORT>((end - start) * 2);
  // A trailing separator leaves rest empty: for `a\` there are 2 units and end is 1, so nothing
  // follows it.
  if (end + 1 < units) {
    rest->Buffer = path.Buffer + end + 1;
    rest->Length = rest->MaximumLength = static_cast<USHORT>((units - end - 1) * 2);
  }
}

BOOLEAN FsRtlDoesNameContainWildCards(PCUNICODE_STRING name) {
  return win::core::HasExpressionWildcards(std::u16string_view(name->Buffer, name->Length / 2u)) ? TRUE : FALSE;
}

BOOLEAN FsRtlIsNameInExpression(PCUNICODE_STRING expression, PCUNICODE_STRING name, BOOLEAN ignore_case,
                                const WCHAR* upcase_table) {
  // Only this copy of the name is folded. The expression is matched as passed, so for a match that
  // ignores case the caller must supply it in upper case.
  std::u16string n(name->Buffer, name->Length / 2);
  if (ignore_case)
    for (auto& c : n) c = UpcaseOf(c, upcase_table);
  return win::core::IsNameInExpression(std::u16string_view(expression->Buffer, expression->Length / 2u), n) ? TRUE
                                                                                                            : FALSE;
}

NTSTATUS FsRtlNotifyVolumeEvent(PFILE_OBJECT file, ULONG event) {
  if (VolumeEventSink sink = g_volume_event_sink.load()) sink(file, event);
  return STATUS_SUCCESS;
}

NTSTATUS IoCheckShareAccess(ACCESS_MASK access, ULONG share, PFILE_OBJECT file, PSHARE_ACCESS record, BOOLEAN update) {
  const bool read = (access & (FILE_READ_DATA | FILE_EXECUTE)) != 0;
  const bool write = (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  const bool remove = (access & DELETE) != 0;
  // The access flags are stored before the conflict test, so they are set even when the open is
  // refused.
  if (file) {
    file->ReadAccess = read;
    file->WriteAccess = write;
    file->DeleteAccess = remove;
  }
  if (!read && !write && !remove) return STATUS_SUCCESS;
  const bool shared_read = (share & FILE_SHARE_READ) != 0;
  const bool shared_write = (share & FILE_SHARE_WRITE) != 0;
  const bool shared_delete = (share & FILE_SHARE_DELETE) != 0;
  // A sharing counter below OpenCount means that at least one earlier open did not share that
  // access. With OpenCount 2 and SharedRead 1, a new reader is refused. The remaining tests look
  // the other way: existing readers, writers or deleters that the new open does not share with.
  if ((read && record->SharedRead < record->OpenCount) || (write && record->SharedWrite < record->OpenCount) ||
      (remove && record->SharedDelete < record->OpenCount) || (record->Readers && !shared_read) ||
      (record->Writers && !shared_write) || (record->Deleters && !shared_delete))
    return STATUS_SHARING_VIOLATION;
  if (file) {
    file->SharedRead = shared_read;
    file->SharedWrite = shared_write;
    file->SharedDelete = shared_delete;
  }
  // Without update this is only a test of the record, and the caller has to count the open in a
  // later step. Each bool adds 0 or 1.
  if (update) {
    ++record->OpenCount;
    record->Readers += read;
    record->Writers += write;
    record->Deleters += remove;
    record->SharedRead += shared_read;
    record->SharedWrite += shared_write;
    record->SharedDelete += shared_delete;
  }
  return STATUS_SUCCESS;
}

void IoSetShareAccess(ACCESS_MASK access, ULONG share, PFILE_OBJECT file, PSHARE_ACCESS record) {
  *record = {};
  IoCheckShareAccess(access, share, file, record, TRUE);
  // An open without data access still counts as an open.
  if (record->OpenCount == 0) {
    record->OpenCount = 1;
    record->SharedRead = (share & FILE_SHARE_READ) != 0;
    record->SharedWrite = (share & FILE_SHARE_WRITE) != 0;
    record->SharedDelete = (share & FILE_SHARE_DELETE) != 0;
  }
}

void IoRemoveShareAccess(PFILE_OBJECT file, PSHARE_ACCESS record) {
  if (!file || record->OpenCount == 0) return;
  --record->OpenCount;
  // The flags that IoCheckShareAccess stored in the file decide which counters drop, so the same
  // FILE_OBJECT must be passed. The second test keeps an unsigned counter from wrapping below
  // zero.
  if (file->ReadAccess && record->Readers) --record->Readers;
  if (file->WriteAccess && record->Writers) --record->Writers;
  if (file->DeleteAccess && record->Deleters) --record->Deleters;
  if (file->SharedRead && record->SharedRead) --record->SharedRead;
  if (file->SharedWrite && record->SharedWrite) --record->SharedWrite;
  if (file->SharedDelete && record->SharedDelete) --record->SharedDelete;
}

}  // extern "C"
