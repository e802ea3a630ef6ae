// The duplicate finder's report (see DuplicateReport.h), in the blob form
// its clients read (StateToolRecords.h).
#include "DuplicateReport.h"

#include "StateToolRecords.h"

// Both functions convert between the engine's records and a DuplicateGroupList, copying field by
// field, and leave the byte layout to WriteDuplicateGroupList and ReadDuplicateGroupList, so one
// undoes the other.
std::vector<BYTE> SerializeDuplicateReport(const std::vector<DeletedFileRecord>& entries,
                                           const std::vector<DuplicateGroup>& groups) {
  DuplicateGroupList report;
  for (const auto& entry : entries) report.deletions.push_back({entry.path, entry.size, entry.error});
  // Fields are matched by position: size and kept_time are both 64-bit, so swapping them would
  // still compile but corrupt the report.
  for (const auto& group : groups)
    report.groups.push_back({group.kept_path,
                             {group.other_paths.begin(), group.other_paths.end()},
                             {group.other_times.begin(), group.other_times.end()},
                             group.size,
                             group.kept_time});
  return WriteDuplicateGroupList(report);
}

bool DeserializeDuplicateReport(const std::vector<BYTE>& bytes, std::vector<DeletedFileRecord>* entries,
                                std::vector<DuplicateGroup>* groups) {
  DuplicateGroupList report;
  // Parsing fills a local report, so a failed read returns before either output vector is touched.
  if (FAILED(ReadDuplicateGroupList(bytes.data(), bytes.size(), report))) return false;
  entries->clear();
  for (const auto& deletion : report.deletions) entries->push_back({deletion.path, deletion.size, deletion.error});
  groups->clear();
  // Paths and times are copied as separate lists, and nothing here checks that their lengths
  // agree.
  for (const auto& group : report.groups)
    groups->push_back({group.file,
                       {group.duplicates.begin(), group.duplicates.end()},
                       {group.duplicateTimes.begin(), group.duplicateTimes.end()},
                       group.size,
                       group.time});
  return true;
}
