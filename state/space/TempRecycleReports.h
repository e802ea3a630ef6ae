// The temporary-file and recycle-bin cleaner's reports: the advice an
// analysis stores (what GetAdvice returns and Fix takes back, possibly
// edited) and the results a cleaning stores (what GetResults returns), in
// the suite's record bytes (ByteWriter.h).
//
// Advice:  u32 D, D × (drive, u32 F, F × (path, u64 size), u8 recycle flag,
//          recycle drive, u64 recycle bytes, u64 recycle files).
// Results: u32 D, D × (drive, u32 F, F × (path, u64 size, u32 status),
//          u8 recycle flag, u8 recycle done, u32 recycle HRESULT,
//          u64 recycle bytes, u64 recycle files, f64 free before,
//          f64 free after).
#pragma once

#include <string>
#include <vector>

#include "FolderWalkers.h"
#include "win/errors.h"
#include "win/types.h"

struct TempRecycleDriveAdvice {
  std::u16string drive;
  std::vector<FoundFileRecord> files;
  BYTE recycle_flag = 0;  // non-zero: the recycle bin was analysed (and is to be emptied)
  std::u16string recycle_drive;
  ULONGLONG recycle_bytes = 0;
  ULONGLONG recycle_files = 0;
};

struct TempRecycleDriveResult {
  std::u16string drive;
  std::vector<DeletedFileRecord> files;
  BYTE recycle_flag = 0;
  BYTE recycle_done = 0;
  HRESULT recycle_result = E_FAIL;
  ULONGLONG recycle_bytes = 0;
  ULONGLONG recycle_files = 0;
  double free_before = 0;
  double free_after = 0;
};

// Longest path an advice may name, in UTF-16 units (the system's limit).
inline constexpr std::size_t kLongestAdvicePath = 32767;

std::vector<BYTE> SerializeTempRecycleAdvice(const std::vector<TempRecycleDriveAdvice>& drives);
std::vector<BYTE> SerializeTempRecycleResults(const std::vector<TempRecycleDriveResult>& drives);

// Reads an advice a client hands back: E_INVALIDARG for no bytes, a form
// cut short, a count its bytes cannot hold, a path longer than
// kLongestAdvicePath or bytes over (one trailing byte is taken as the
// padding of a BSTR counted in characters). `drives` changes only on S_OK.
HRESULT ParseTempRecycleAdvice(const BYTE* data, std::size_t size, std::vector<TempRecycleDriveAdvice>& drives);
// True when an advice handed back asks for nothing the stored advice did
// not offer: each drive with work names a stored drive (without regard to
// case), empties its recycle bin only when the stored drive's was analysed,
// and deletes only files listed for that drive.
bool AdviceWithinStored(const std::vector<TempRecycleDriveAdvice>& advice,
                        const std::vector<TempRecycleDriveAdvice>& stored);

// Reads results back (the main program's side, and the tests); false for a
// form cut short or with bytes over.
bool ParseTempRecycleResults(const BYTE* data, std::size_t size, std::vector<TempRecycleDriveResult>& drives);
