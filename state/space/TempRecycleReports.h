// The temporary-file and recycle-bin cleaner's reports: the advice an
// analysis stores (what GetAdvice returns and Fix takes back, possibly
// edited) and the results a cleaning stores (what GetResults returns). Both
// are the shared records and blobs of StateToolRecords.h (TempDriveAdvice,
// TempDriveResult); what the cleaner adds is its check of an advice that a
// client hands back.
#pragma once

#include <cstddef>
#include <list>

#include "common/records/StateToolRecords.h"
#include "win/errors.h"
#include "win/types.h"

// Longest path an advice may name, in UTF-16 units (the system's limit).
inline constexpr std::size_t kLongestAdvicePath = 32767;

// Reads an advice a client hands back: E_INVALIDARG for no bytes, a form
// cut short, a count its bytes cannot hold, a path longer than
// kLongestAdvicePath or bytes over (one trailing byte is taken as the
// padding of a BSTR counted in characters). `drives` changes only on S_OK.
HRESULT ParseTempRecycleAdvice(const BYTE* data, std::size_t size, std::list<TempDriveAdvice>& drives);
// True when an advice handed back asks for nothing the stored advice did
// not offer: each drive with work names a stored drive (without regard to
// case), empties its recycle bin only when the stored drive's was analysed,
// and deletes only files listed for that drive.
bool AdviceWithinStored(const std::list<TempDriveAdvice>& advice, const std::list<TempDriveAdvice>& stored);
