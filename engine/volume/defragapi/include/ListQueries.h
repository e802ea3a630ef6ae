// The lists of DefragQueryNonResidentAttributes and
// DefragQueryNameInformation (reserved 0), for callers inside the engine.
// `clear` false leaves the buffer past the list's header and entries as it
// was: for a caller that reads only the entries and asks about every
// record of a volume with one large buffer (the volume scan), clearing it
// each time would cost more than the decoding.
#pragma once

#include "engine/volume/defragapi/include/DefragApi.h"

namespace defragapi {

DWORD QueryNonResidentAttributeList(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG record, DWORD buffer_size,
                                    void* buffer, bool clear);
DWORD QueryNameList(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG record, DWORD buffer_size, void* buffer,
                    bool clear);

}  // namespace defragapi
