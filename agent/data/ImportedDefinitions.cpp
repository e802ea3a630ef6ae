/*
 * Turns an imported definition into the key=value text of its source form, and raw source numbers
 * into the bit masks that text is built from. The optimise writer collects its keys in a
 * FormFields and encodes them; the screen saver and idle writers run it first and append their own
 * keys to the result. The reader of policy or config.ini calls the From functions to fill the
 * structures before a text is asked for.
 */
#include "agent/data/ImportedDefinitions.h"

#include "common/schedule/FormFields.h"

namespace {

std::u16string Decimal(std::int64_t number) {
  const std::string text = std::to_string(number);
  return std::u16string(text.begin(), text.end());
}

void AddVolumes(FormFields& fields, const CVolumeSelection& drives) {
  std::u16string volumes;
  drives.ToText(volumes);
  fields.Add(u"volumes", volumes);
}

}  // namespace

void ImportedOptimizeData::ToDataText(std::u16string& text) const {
  FormFields fields;
  AddVolumes(fields, Drives);
  if (DriveOrder == 1) fields.Add(u"option", u"parallel");
  if (DriveOrder == 2) fields.Add(u"option", u"auto");
  // The letters follow the order tested here, so directories and page file (1 | 4 = 5) give "dp";
  // no parts, no key.
  std::u16string flags;
  if (BootTimeParts & kDirectories) flags += u"d";
  if (BootTimeParts & kSystemFiles) flags += u"s";
  if (BootTimeParts & kPageFile) flags += u"p";
  if (!flags.empty()) fields.Add(u"flags", flags);
  // Equal keys keep the order added: the boot-time pass comes first.
  if (Methods & kBootTimePass) fields.Add(u"method", u"offline");
  // One online method at most is written, the first match winning. Methods 3 gives "offline" and
  // then "defrag".
  if (Methods & kDefragmentOnly)
    fields.Add(u"method", u"defrag");
  else if (Methods & kFullPlacement)
    fields.Add(u"method", u"qz");
  else if (Methods & kConsolidateFreeSpace)
    fields.Add(u"method", u"cfs");
  fields.Encode(text);
}

void ImportedScreenSaverData::ToDataText(std::u16string& text) const {
  // ToDataText is not virtual, so a call through an ImportedOptimizeData reference would leave the
  // interval out.
  ImportedOptimizeData::ToDataText(text);
  text += u"&interval=" + Decimal(Interval);
}

void ImportedIdleData::ToDataText(std::u16string& text) const {
  ImportedOptimizeData::ToDataText(text);
  text += u"&interval=" + Decimal(Interval) + u"&timeout=" + Decimal(Timeout);
  if (Processes.empty()) return;
  text += u"&processes=";
  for (size_t i = 0; i < Processes.size(); ++i) {
    if (i > 0) text += u";";
    text += Processes[i];
  }
}

void ImportedAnalyzeData::ToDataText(std::u16string& text) const {
  FormFields fields;
  AddVolumes(fields, Drives);
  fields.Encode(text);
}

std::int32_t DriveOrderFromSeries(std::int32_t series) {
  if (series == 0) return 1;
  if (series == 2) return 2;
  return 0;
}

std::uint32_t MethodsFrom(std::int32_t online, std::int32_t boot_time, std::int32_t strategy) {
  std::uint32_t methods = 0;
  if (boot_time == 1) methods |= ImportedOptimizeData::kBootTimePass;
  if (online == 1) {
    if (strategy == 1) methods |= ImportedOptimizeData::kDefragmentOnly;
    if (strategy == 0) methods |= ImportedOptimizeData::kFullPlacement;
    if (strategy == 2) methods |= ImportedOptimizeData::kConsolidateFreeSpace;
  }
  return methods;
}

// Just the value 1 sets a bit; a caller whose source allows other non-zero values has to reduce
// them to 1 first.
std::uint32_t BootTimePartsFrom(std::int32_t directories, std::int32_t system_files, std::int32_t page_file) {
  std::uint32_t parts = 0;
  if (directories == 1) parts |= ImportedOptimizeData::kDirectories;
  if (system_files == 1) parts |= ImportedOptimizeData::kSystemFiles;
  if (page_file == 1) parts |= ImportedOptimizeData::kPageFile;
  return parts;
}

std::u16string AppendNumber(const std::u16string& prefix, std::int64_t number) { return prefix + Decimal(number); }
