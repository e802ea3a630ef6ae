// What the tools of both servers call beside their own work: the local
// statistics database and the log writer.
#pragma once

#include <string>

#include "win/types.h"

// "SQLITE:" followed by the path of kv_local.db in the product's folder of
// the common application-data folder ("SQLITE:" alone when that folder
// cannot be had).
std::u16string LocalDbConnectionString();

// Runs one statement on the local database: S_OK, or the database error as
// an HRESULT. It may wait a long time for the database's writer lock, so a
// tool builds the statement under its lock and calls this after releasing
// it.
HRESULT ExecuteLocalSql(const std::u16string& statement);

// VolumeId of this computer's ("localhost") Volumes row named `volume`
// (without case): S_OK, E_INVALIDARG when there is none, or the database
// error as an HRESULT.
HRESULT LookupVolumeId(const std::u16string& volume, std::u16string& id);

// The log object's event types.
inline constexpr LONG kLogSuccess = 1;
inline constexpr LONG kLogError = 2;
inline constexpr LONG kLogWarning = 4;
inline constexpr LONG kLogInformation = 8;

// One record through the utilities library's log object (event types
// above; any other counts as information), with the local time, this
// computer's name and the server's event source. Failures are dropped.
void LogCleanerEvent(LONG event_type, LONG event_id, const std::u16string& text);
