-- The tables of the local database kv_local.db, with the columns that the
-- suite's statements write and read. Every statement may run again on a
-- database that has the tables already, and nothing here changes existing rows.
-- Dates are OLE dates (days since 30 December 1899) in number columns, row keys
-- are identities from CreateNewIdentity, the local computer is "localhost".
-- Number columns are DOUBLE PRECISION: SQLite stores them as REAL, and a
-- server database given this file keeps all 64 bits (its REAL has 32).
-- A semicolon ends each statement and appears nowhere else.

CREATE TABLE IF NOT EXISTS Computers (
  ComputerId    TEXT PRIMARY KEY NOT NULL,
  ComputerName  TEXT,
  Domain        TEXT,
  IpAddress     TEXT,
  Type          INTEGER,
  Processor     INTEGER,
  TotalSize     DOUBLE PRECISION,
  FreeSpace     DOUBLE PRECISION,
  LastDefragged DOUBLE PRECISION DEFAULT 0,
  NextRun       DOUBLE PRECISION DEFAULT 0
);

CREATE TABLE IF NOT EXISTS Configs (
  ConfigId          TEXT PRIMARY KEY NOT NULL,
  ComputerId        TEXT,
  SchedulesFlags    INTEGER,
  ThrottlingFlags   INTEGER,
  ProcessorPriority INTEGER
);

CREATE TABLE IF NOT EXISTS Volumes (
  VolumeId      TEXT PRIMARY KEY NOT NULL,
  ComputerId    TEXT,
  VolumeName    TEXT,
  FileSystem    TEXT,
  ClusterSize   INTEGER,
  ClusterCount  DOUBLE PRECISION,
  FreeClusters  DOUBLE PRECISION,
  LastDefragged DOUBLE PRECISION DEFAULT 0,
  NextRun       DOUBLE PRECISION DEFAULT 0
);

CREATE TABLE IF NOT EXISTS StatsAnalyze (
  StatsAnalyzeId          TEXT PRIMARY KEY NOT NULL,
  ComputerId              TEXT,
  VolumeId                TEXT,
  StatsDate               DOUBLE PRECISION,
  FreeSpace               DOUBLE PRECISION,
  TotalFiles              DOUBLE PRECISION,
  FragmentedFiles         DOUBLE PRECISION,
  LargestFreeSpace        DOUBLE PRECISION,
  FreeSpaceFragmentation  DOUBLE PRECISION,
  FileFragmentation       DOUBLE PRECISION,
  MftExcessFragments      DOUBLE PRECISION,
  MetadataExcessFragments DOUBLE PRECISION,
  DirectoryFragmentation  DOUBLE PRECISION,
  DrivePerformance        DOUBLE PRECISION
);

CREATE TABLE IF NOT EXISTS StatsDefragOnline (
  StatsDefragOnlineId          TEXT PRIMARY KEY NOT NULL,
  ComputerId                   TEXT,
  VolumeId                     TEXT,
  StatsDate                    DOUBLE PRECISION,
  FreeSpace                    DOUBLE PRECISION,
  TotalFiles                   DOUBLE PRECISION,
  FragmentedFilesBefore        DOUBLE PRECISION,
  FragmentedFilesAfter         DOUBLE PRECISION,
  LargestFreeSpaceBefore       DOUBLE PRECISION,
  LargestFreeSpaceAfter        DOUBLE PRECISION,
  FreeSpaceFragmentationBefore DOUBLE PRECISION,
  FreeSpaceFragmentationAfter  DOUBLE PRECISION,
  FileFragmentationBefore      DOUBLE PRECISION,
  FileFragmentationAfter       DOUBLE PRECISION,
  MftExcessFragments           DOUBLE PRECISION,
  MetadataExcessFragments      DOUBLE PRECISION,
  DirectoryFragmentation       DOUBLE PRECISION,
  DrivePerformanceBefore       DOUBLE PRECISION,
  DrivePerformanceAfter        DOUBLE PRECISION
);

CREATE TABLE IF NOT EXISTS StatsDefragOffline (
  StatsDefragOfflineId          TEXT PRIMARY KEY NOT NULL,
  ComputerId                    TEXT,
  VolumeId                      TEXT,
  StatsDate                     DOUBLE PRECISION,
  MftExcessFragmentsBefore      DOUBLE PRECISION,
  MftExcessFragmentsAfter       DOUBLE PRECISION,
  MetadataExcessFragmentsBefore DOUBLE PRECISION,
  MetadataExcessFragmentsAfter  DOUBLE PRECISION,
  DirectoryFragmentsBefore      DOUBLE PRECISION,
  DirectoryFragmentsAfter       DOUBLE PRECISION
);

CREATE TABLE IF NOT EXISTS StatsRegCleanerAnalyze (
  StatsRegCleanerAnalyzeId TEXT PRIMARY KEY NOT NULL,
  ComputerId               TEXT,
  StatsDate                DOUBLE PRECISION,
  COMErrors                INTEGER,
  StartupErrors            INTEGER,
  SharedDLLsErrors         INTEGER,
  FontsErrors              INTEGER,
  AppInfoErrors            INTEGER,
  FileExtensionsErrors     INTEGER,
  SharedFoldersErrors      INTEGER,
  HelpErrors               INTEGER,
  MRUKeysErrors            INTEGER
);

CREATE TABLE IF NOT EXISTS StatsRegCleanerClean (
  StatsRegCleanerCleanId     TEXT PRIMARY KEY NOT NULL,
  ComputerId                 TEXT,
  StatsDate                  DOUBLE PRECISION,
  COMErrorsBefore            INTEGER,
  StartupErrorsBefore        INTEGER,
  SharedDLLsErrorsBefore     INTEGER,
  FontsErrorsBefore          INTEGER,
  AppInfoErrorsBefore        INTEGER,
  FileExtensionsErrorsBefore INTEGER,
  SharedFoldersErrorsBefore  INTEGER,
  HelpErrorsBefore           INTEGER,
  MRUKeysErrorsBefore        INTEGER,
  COMErrorsAfter             INTEGER,
  StartupErrorsAfter         INTEGER,
  SharedDLLsErrorsAfter      INTEGER,
  FontsErrorsAfter           INTEGER,
  AppInfoErrorsAfter         INTEGER,
  FileExtensionsErrorsAfter  INTEGER,
  SharedFoldersErrorsAfter   INTEGER,
  HelpErrorsAfter            INTEGER,
  MRUKeysErrorsAfter         INTEGER
);

CREATE TABLE IF NOT EXISTS StatsEraseTracesAnalyze (
  StatsEraseTracesAnalyzeId TEXT PRIMARY KEY NOT NULL,
  ComputerId                TEXT,
  StatsDate                 DOUBLE PRECISION,
  ComputerHistory           INTEGER,
  ComputerMRU               INTEGER,
  BrowserCache              INTEGER,
  BrowserCookies            INTEGER,
  BrowserHistory            INTEGER
);

CREATE TABLE IF NOT EXISTS StatsEraseTracesClean (
  StatsEraseTracesCleanId TEXT PRIMARY KEY NOT NULL,
  ComputerId              TEXT,
  StatsDate               DOUBLE PRECISION,
  ComputerHistoryBefore   INTEGER,
  ComputerMRUBefore       INTEGER,
  BrowserCacheBefore      INTEGER,
  BrowserCookiesBefore    INTEGER,
  BrowserHistoryBefore    INTEGER,
  ComputerHistoryAfter    INTEGER,
  ComputerMRUAfter        INTEGER,
  BrowserCacheAfter       INTEGER,
  BrowserCookiesAfter     INTEGER,
  BrowserHistoryAfter     INTEGER
);

CREATE TABLE IF NOT EXISTS StatsFreeSpaceAnalyze (
  StatsFreeSpaceAnalyzeId TEXT PRIMARY KEY NOT NULL,
  ComputerId              TEXT,
  VolumeId                TEXT,
  StatsDate               DOUBLE PRECISION,
  TotalSize               DOUBLE PRECISION,
  FreeSpace               DOUBLE PRECISION,
  RecycleBin              DOUBLE PRECISION,
  TempFiles               DOUBLE PRECISION
);

CREATE TABLE IF NOT EXISTS StatsFreeSpaceClean (
  StatsFreeSpaceCleanId TEXT PRIMARY KEY NOT NULL,
  ComputerId            TEXT,
  VolumeId              TEXT,
  StatsDate             DOUBLE PRECISION,
  TotalSize             DOUBLE PRECISION,
  FreeSpaceBefore       DOUBLE PRECISION,
  RecycleBinBefore      DOUBLE PRECISION,
  TempFilesBefore       DOUBLE PRECISION,
  FreeSpaceAfter        DOUBLE PRECISION,
  RecycleBinAfter       DOUBLE PRECISION,
  TempFilesAfter        DOUBLE PRECISION
);

CREATE TABLE IF NOT EXISTS Logs (
  LogId      TEXT PRIMARY KEY NOT NULL,
  ComputerId TEXT,
  LogTime    DOUBLE PRECISION,
  Source     TEXT,
  EventType  INTEGER,
  EventId    INTEGER,
  Message    TEXT
);

CREATE TABLE IF NOT EXISTS DeliveredRows (
  DeliveredRowId TEXT PRIMARY KEY NOT NULL,
  RowId          TEXT,
  TargetComputer TEXT
);

CREATE TABLE IF NOT EXISTS DeliveredScheduleRuns (
  DeliveredScheduleRunId TEXT PRIMARY KEY NOT NULL,
  ScheduleName           TEXT,
  ScheduleItemName       TEXT,
  ScheduleItemRunTime    DOUBLE PRECISION,
  TargetComputer         TEXT
);

-- The console's report looks bookings up by the console's name in any
-- ASCII letter case.
CREATE INDEX IF NOT EXISTS DeliveredRowsByTarget ON DeliveredRows (UPPER(TargetComputer), RowId);

CREATE INDEX IF NOT EXISTS DeliveredScheduleRunsByTarget
  ON DeliveredScheduleRuns (UPPER(TargetComputer), UPPER(ScheduleName), UPPER(ScheduleItemName));
