// The status list's images of a run's statistics (see StatisticsImage.h).
#include "engine/server/StatisticsImage.h"

#include "engine/server/StatisticsForm.h"

// Makes the pair of byte strings either from default values or by parsing a whole image to find
// where its form ends, keeping the bytes and dropping the parsed values.
CStatisticsImage EmptyStatisticsImage() {
  return CStatisticsImage{StatisticsFormBytes(VolumeStatisticsRecord{}), NotProcessedListBytes({})};
}

bool SplitStatisticsImage(const std::string& bytes, CStatisticsImage* image) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = begin + bytes.size();
  const std::uint8_t* at = begin;
  VolumeStatisticsRecord record;
  if (!ReadStatisticsForm(&at, end, record)) return false;
  const std::uint8_t* list_start = at;
  std::vector<NotProcessedEntry> list;
  // Bytes left over behind the list are refused too, and both reads come before the first
  // assignment to the output.
  if (!ReadNotProcessedList(&at, end, list) || at != end) return false;
  image->form.assign(reinterpret_cast<const char*>(begin), list_start - begin);
  image->unmovable_files.assign(reinterpret_cast<const char*>(list_start), end - list_start);
  return true;
}
