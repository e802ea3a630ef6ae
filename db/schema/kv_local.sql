-- The tables of the local database kv_local.db, with the columns that the
-- suite's statements write and read. Every statement may run again on a
-- database that has the tables already, and nothing here changes existing rows.
-- Dates are OLE dates (days since 30 December 1899) in REAL columns, row keys
-- are identities from CreateNewIdentity, the local computer is "localhost".
-- A semicolon ends each statement and appears nowhere else.

CREATE TABLE IF NOT EXISTS Computers (
  ComputerId    TEXT PRIMARY KEY NOT NULL,
  ComputerName  TEXT,
  Domain        TEXT,
  IpAddress     TEXT,
  Type          INTEGER,
  Processor     INTEGER,
  TotalSize     REAL,
  FreeSpace     REAL,
  LastDefragged REAL DEFAULT 0,
  NextRun       REAL DEFAULT 0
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
  ClusterCount  REAL,
  FreeClusters  REAL,
  LastDefragged REAL DEFAULT 0,
  NextRun       REAL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS StatsAnalyze (
  StatsAnalyzeId          TEXT PRIMARY KEY NOT NULL,
  ComputerId              TEXT,
  VolumeId                TEXT,
  StatsDate               REAL,
  FreeSpace               REAL,
  TotalFiles              REAL,
  FragmentedFiles         REAL,
  LargestFreeSpace        REAL,
  FreeSpaceFragmentation  REAL,
  FileFragmentation       REAL,
  MftExcessFragments      REAL,
  MetadataExcessFragments REAL,
  DirectoryFragmentation  REAL,
  DrivePerformance        REAL
);

CREATE TABLE IF NOT EXISTS StatsDefragOnline (
  StatsDefragOnlineId          TEXT PRIMARY KEY NOT NULL,
  ComputerId                   TEXT,
  VolumeId                     TEXT,
  StatsDate                    REAL,
  FreeSpace                    REAL,
  TotalFiles                   REAL,
  FragmentedFilesBefore        REAL,
  FragmentedFilesAfter         REAL,
  LargestFreeSpaceBefore       REAL,
  LargestFreeSpaceAfter        REAL,
  FreeSpaceFragmentationBefore REAL,
  FreeSpaceFragmentationAfter  REAL,
  FileFragmentationBefore      REAL,
  FileFragmentationAfter       REAL,
  MftExcessFragments           REAL,
  MetadataExcessFragments      REAL,
  DirectoryFragmentation       REAL,
  DrivePerformanceBefore       REAL,
  DrivePerformanceAfter        REAL
);

CREATE TABLE IF NOT EXISTS StatsDefragOffline (
  StatsDefragOfflineId          TEXT PRIMARY KEY NOT NULL,
  ComputerId                    TEXT,
  VolumeId                      TEXT,
  StatsDate                     REAL,
  MftExcessFragmentsBefore      REAL,
  MftExcessFragmentsAfter       REAL,
  MetadataExcessFragmentsBefore REAL,
  MetadataExcessFragmentsAfter  REAL,
  DirectoryFragmentsBefore      REAL,
  DirectoryFragmentsAfter       REAL
);

CREATE TABLE IF NOT EXISTS StatsRegCleanerAnalyze (
  StatsRegCleanerAnalyzeId TEXT PRIMARY KEY NOT NULL,
  ComputerId               TEXT,
  StatsDate                REAL,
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
  StatsDate                  REAL,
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
  StatsDate                 REAL,
  ComputerHistory           INTEGER,
  ComputerMRU               INTEGER,
  BrowserCache              INTEGER,
  BrowserCookies            INTEGER,
  BrowserHistory            INTEGER
);

CREATE TABLE IF NOT EXISTS StatsEraseTracesClean (
  StatsEraseTracesCleanId TEXT PRIMARY KEY NOT NULL,
  ComputerId              TEXT,
  StatsDate               REAL,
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
  StatsDate               REAL,
  TotalSize               REAL,
  FreeSpace               REAL,
  RecycleBin              REAL,
  TempFiles               REAL
);

CREATE TABLE IF NOT EXISTS StatsFreeSpaceClean (
  StatsFreeSpaceCleanId TEXT PRIMARY KEY NOT NULL,
  ComputerId            TEXT,
  VolumeId              TEXT,
  StatsDate             REAL,
  TotalSize             REAL,
  FreeSpaceBefore       REAL,
  RecycleBinBefore      REAL,
  TempFilesBefore       REAL,
  FreeSpaceAfter        REAL,
  RecycleBinAfter       REAL,
  TempFilesAfter        REAL
);

CREATE TABLE IF NOT EXISTS Logs (
  LogId      TEXT PRIMARY KEY NOT NULL,
  ComputerId TEXT,
  LogTime    REAL,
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
  ScheduleItemRunTime    REAL,
  TargetComputer         TEXT
);

-- The console's report looks bookings up by the console's name in any
-- ASCII letter case.
CREATE INDEX IF NOT EXISTS DeliveredRowsByTarget ON DeliveredRows (UPPER(TargetComputer), RowId);

CREATE INDEX IF NOT EXISTS DeliveredScheduleRunsByTarget
  ON DeliveredScheduleRuns (UPPER(TargetComputer), UPPER(ScheduleName), UPPER(ScheduleItemName));
