// The Windows traces the trace eraser handles per user beside the
// browsers: the shortcuts of the Recent folder ("*.lnk") and the Run
// box's history (RunMRU); and the small shared helpers of the module: the
// byte-size text and the volume identity of the local statistics.
#pragma once

#include <string>
#include <utility>

#include "win/types.h"

// Number of "*.lnk" entries (files and folders alike); a missing folder
// counts 0. E_INVALIDARG for an empty folder text.
HRESULT CountRecentShortcuts(const std::u16string& folder, int& count);
// Deletes every "*.lnk" file; the first failing deletion ends it. Links
// and folders named like shortcuts are left alone; a folder that is a link,
// or lies below one, is not emptied (S_OK).
HRESULT DeleteRecentShortcuts(const std::u16string& folder);

// The values "a" to "z" and "MRUList" of the user's RunMRU key that are
// well-formed strings. `key_name` is the user's key under HKEY_USERS (""
// for the calling user). A Win32 code: the key's open error (count left as
// it was) or 0.
LONG CountRunHistory(const std::u16string& key_name, int& count);
// Deletes those 27 values; always 0.
LONG ClearRunHistory(const std::u16string& key_name);

// "0.1 KB", "1.0 MB", "5.0 GB", "1.0 TB": one decimal, the unit chosen by
// strict thresholds (exactly 1 MB is still "1024.0 KB").

void DestroyStringPair(std::pair<std::u16string, std::u16string>& pair);

// LookupVolumeId is the tool servers' (ToolServices.h).
#include "common/toolframe/ToolServices.h"
#include "state/base/PathUtilities.h"
