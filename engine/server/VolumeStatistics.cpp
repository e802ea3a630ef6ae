// The run statistics: counting, evaluation and the statistics text (see
// VolumeStatistics.h).
#include "engine/server/VolumeStatistics.h"

#include <algorithm>
#include <cmath>

#include "common/eventlog/EngineEventLog.h"
#include "common/notify/LocalComputerName.h"
#include "common/text/StringSplit.h"
#include "common/translation/FormatArg.h"
#include "engine/server/StatisticsForm.h"
#include "win/errors.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/sysinfo.h"
#include "win/time.h"

namespace {

// Counts the files of one volume into a record, then turns the counters into percentages, scores,
// levels and advice bits. Begin empties the record and sets up the file groups. AddFile then feeds
// the counters and passes each file to the most-fragmented list and the groups, or to the
// not-processed list. Evaluate belongs after the counting, as it reads the finished counters, and
// the text shows the percentage and thread times stored before it is built. The methods take no
// lock, so calls on one object must not overlap.
constexpr std::uint32_t kAttributeData = 0x80;
constexpr int kStatisticsTextEventId = 0x40000024;

// Windows' own version text: "Windows NT 6.1 (Build 7601) Service Pack 1".
std::u16string SystemText() {
  OSVERSIONINFOEXW version{};
  // The size tells GetVersionExW which structure it was given. It must be the extended one's and
  // be set before the call, or the call fails and the text stays empty.
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) return std::u16string();
  // Decimal digits are plain ASCII, so widening them one by one gives valid UTF-16.
  auto number = [](DWORD n) {
    std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
  };
  return u"Windows NT " + number(version.dwMajorVersion) + u"." + number(version.dwMinorVersion) + u" (Build " +
         number(version.dwBuildNumber) + u") " + std::u16string(version.szCSDVersion);
}

// An OLE date counts days, with the time of day as the fraction: a value ending in .5 is noon,
// here in UTC.
double UtcNowAsOleDate() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  double date = 0;
  SystemTimeToVariantTime(&now, &date);
  return date;
}

std::uint64_t FileTimeValue(const FILETIME& time) {
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// The extension of a path with its dot; empty when the last component has
// none.
std::u16string ExtensionOf(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  const std::size_t dot = path.rfind(u'.');
  // A dot before the last separator belongs to a folder: in "C:\a.b\readme" the dot is at 4 and
  // the slash at 6, so there is no extension. "x.tar.gz" gives ".gz".
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return std::u16string();
  return path.substr(dot);
}

// Fragmented-file order: more fragments first, then more extents.
bool MoreFragmented(const FragmentedFileEntry& a, const FragmentedFileEntry& b) {
  // Entries equal in both numbers count as equivalent, which a sorted insert needs from its
  // ordering.
  return a.fragments != b.fragments ? a.fragments > b.fragments : a.extents > b.extents;
}

// Calls resolvePath only when the path is empty and a resolver is set. The result can still be
// empty, so callers that need a path must check it.
std::u16string PathOf(const StatisticsFile& file) {
  if (!file.path.empty() || !file.resolvePath) return file.path;
  return file.resolvePath();
}

// Takes the file's own kind, not the one it was counted under, so an unmovable directory gives 0
// here although it is tallied as excluded.
int ReasonOf(int own_kind) {
  switch (own_kind) {
    case kKindMft:
    case kKindMetadata:
      return 1;
    case kKindLayoutFile:
      return 2;
    case kKindExcluded:
      return 4;
    default:
      return 0;
  }
}

// A percentage as the evaluation takes it: computed in double from two
// signed counts, kept in single precision, rounded to a tenth.
float Percent(std::uint32_t count, std::uint32_t divisor) {
  // The 100.0 makes the whole sum floating point, so a zero divisor gives infinity or NaN instead
  // of a trap, and RoundToTenth turns that into 0. One of three gives 33.333, stored as 33.3.
  const double quotient = static_cast<std::int32_t>(count) * 100.0 / static_cast<std::int32_t>(divisor);
  return RoundToTenth(static_cast<float>(quotient));
}

// Scores of the MFT and the page file: nothing up to one fragment too many,
// rising towards 51 as the fragments grow.
float ExcessScore(std::uint32_t excess) {
  // An excess of 0 gives 0, 1 gives 1, 9 gives 41 and 99 gives 50. Against the limits 41 and 49
  // used in Evaluate, an excess of 10 is the first at level 2 and 51 the first at level 3.
  const float fragments = static_cast<float>(excess) + 1.0f;
  return RoundToTenth(std::max(0.0f, (1.0f - 1.0f / fragments) * 100.0f - 49.0f));
}

// Here a value equal to a limit stays in the lower level; in LevelAtLeast it already reaches the
// higher one.
int LevelAbove(float value, float high, float medium) { return value > high ? 3 : value > medium ? 2 : 1; }
int LevelAtLeast(float value, float high, float medium) { return value >= high ? 3 : value >= medium ? 2 : 1; }

}  // namespace

float RoundToTenth(float value) {
  const double scaled = static_cast<double>(value + 0.05f) * 10.0;
  // Out of range (a quotient by zero among them) reads as 0, the value the
  // processor's conversion gave for such input.
  if (!std::isfinite(scaled) || scaled >= 9.2233720368547758e18 || scaled <= -9.2233720368547758e18) return 0.0f;
  const auto whole = static_cast<std::int64_t>(scaled);
  // Only the low 32 bits of the tenths are kept, so results hold up to about 429 million, far
  // above any percentage or score.
  const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole));
  return static_cast<float>(low / 10.0);
}

std::u16string FormatVolumeDisplayText(const std::u16string& label, const std::u16string& drive_name,
                                       const std::u16string& mount_point) {
  // Only a letter followed by a colon counts. A name that starts with "\\?\" has a backslash in
  // second place and is treated as having no drive letter.
  const bool drive_letter =
      drive_name.size() >= 2 && drive_name[1] == u':' &&
      ((drive_name[0] >= u'A' && drive_name[0] <= u'Z') || (drive_name[0] >= u'a' && drive_name[0] <= u'z'));
  // Cuts the name to two characters, so "C:\" also shows as "(C:)".
  const std::u16string letter = drive_letter ? u"(" + drive_name.substr(0, 2) + u")" : std::u16string();
  if (!label.empty()) return drive_letter ? label + u" " + letter : label;
  if (drive_letter) return letter;
  if (!mount_point.empty()) return mount_point;
  // A free function has no translation base of its own, so a temporary one is made with the same
  // name the class uses.
  return CTranslatable("Nq2Engine").Translate("Unmounted Volume");
}

CVolumeStatistics::CVolumeStatistics() : CTranslatable("Nq2Engine") {}

// The base is built afresh instead of copied. A new member must be added both here and in the
// assignment, or copies lose it.
CVolumeStatistics::CVolumeStatistics(const CVolumeStatistics& other)
    : CTranslatable("Nq2Engine"),
      m_record(other.m_record),
      m_notProcessed(other.m_notProcessed),
      m_groups(other.m_groups),
      m_groupExtensions(other.m_groupExtensions) {}

CVolumeStatistics& CVolumeStatistics::operator=(const CVolumeStatistics& other) {
  if (this != &other) {
    m_record = other.m_record;
    m_notProcessed = other.m_notProcessed;
    m_groups = other.m_groups;
    m_groupExtensions = other.m_groupExtensions;
  }
  return *this;
}

// The group masks stay, but the record's group tallies go with the old record, so AddToFileGroup
// counts nothing until Begin fills them again.
void CVolumeStatistics::Reset() {
  m_record = VolumeStatisticsRecord();
  m_notProcessed.clear();
}

void CVolumeStatistics::Begin(const std::u16string& label, const std::u16string& volume_guid,
                              const std::u16string& mount_point, const std::u16string& display_name,
                              double total_clusters, std::uint32_t bytes_per_cluster, const std::u16string& file_system,
                              const std::vector<FileGroup>& groups) {
  // Must come first, since it replaces the whole record, including the fields filled in below.
  Reset();
  m_record.statsDate = UtcNowAsOleDate();
  GetLocalComputerName(m_record.computerName);
  m_record.systemText = SystemText();
  m_record.volumeLabel = label;
  m_record.volumeGuid = volume_guid;
  m_record.mountPoint = mount_point;
  m_record.displayName = display_name;
  m_record.fileSystem = file_system;
  m_record.totalClusters = total_clusters;
  m_record.bytesPerCluster = bytes_per_cluster;
  m_groups = groups;
  m_groupExtensions.clear();
  // Entry g of m_groupExtensions and entry g of the record's fileGroups describe the same group.
  // AddToFileGroup relies on the two being filled in step.
  for (const FileGroup& group : m_groups) {
    std::vector<std::u16string> extensions;
    StringSplit(group.mask, extensions, u";");
    m_groupExtensions.push_back(std::move(extensions));
    m_record.fileGroups.push_back({group.name, 0, 0});
  }
}

// Gives null for kinds without a tally of their own, the MFT and metadata among them, so callers
// test the pointer before use.
KindTally* CVolumeStatistics::TallyOf(int kind) {
  switch (kind) {
    case kKindRarelyModified:
      return &m_record.rarelyModified;
    case kKindOccasionallyModified:
      return &m_record.occasionallyModified;
    case kKindRecentlyModified:
      return &m_record.recentlyModified;
    case kKindDirectory:
      return &m_record.directories;
    case kKindLayoutFile:
      return &m_record.layoutFiles;
    case kKindExcluded:
      return &m_record.unmovable;
    default:
      return nullptr;
  }
}

void CVolumeStatistics::AddCount(int kind) {
  if (KindTally* tally = TallyOf(kind)) ++tally->count;
  if (kind == kKindMetadata) ++m_record.metadataFiles;
  // Directories stay out of the total, which is the divisor of the file percentage; they have
  // their own count as divisor.
  if (kind != kKindDirectory) ++m_record.totalFiles;
}

void CVolumeStatistics::AddSize(int kind, double clusters) {
  if (KindTally* tally = TallyOf(kind)) tally->clusters += clusters;
  if (kind == kKindMetadata) m_record.metadataClusters += clusters;
  if (kind != kKindDirectory) m_record.totalFileClusters += clusters;
}

void CVolumeStatistics::AddFragments(std::int32_t fragments, double clusters, int kind) {
  // Leaves out unfragmented files and also 0 or negative counts, so the excess below is at least
  // 1. Three fragments make an excess of 2.
  if (fragments < 2) return;
  const std::uint32_t excess = static_cast<std::uint32_t>(fragments - 1);
  switch (kind) {
    case kKindRarelyModified:
    case kKindOccasionallyModified:
    case kKindRecentlyModified:
    case kKindLayoutFile:
    case kKindExcluded:
      ++m_record.fragmentedFiles;
      m_record.fragmentedFileClusters += clusters;
      m_record.excessFragments += excess;
      // A layout file counts twice on purpose of the record: among all fragmented files and in its
      // own group of counters.
      if (kind == kKindLayoutFile) {
        ++m_record.fragmentedLayoutFiles;
        m_record.fragmentedLayoutClusters += clusters;
        m_record.layoutExcessFragments += excess;
      }
      break;
    case kKindDirectory:
      ++m_record.fragmentedDirectories;
      m_record.fragmentedDirectoryClusters += clusters;
      m_record.directoryExcessFragments += excess;
      break;
    case kKindMetadata:
      ++m_record.fragmentedMetadataFiles;
      m_record.metadataExcessFragments += excess;
      break;
    default:
      break;
  }
}

void CVolumeStatistics::AddFile(const StatisticsFile& file, int layout_mode) {
  if (file.recordNumber == 0 && file.attributeType == kAttributeData) {
    // Assigned, not added: the MFT's data is one stream. The file still goes through the ordinary
    // counting below.
    m_record.mftClusters = file.clusters;
    m_record.mftExcessFragments = static_cast<std::uint32_t>(file.fragments - 1);
  }
  // Being unmovable overrides the file's own kind for counts and sizes, so an unmovable directory
  // goes to the unmovable tally and into the file total.
  const int kind = file.unmovable ? static_cast<int>(kKindExcluded) : file.kind;
  AddCount(kind);
  AddSize(kind, file.clusters);
  if (file.kind == kKindMetadata && kind == kKindExcluded) {
    // Among the metadata too, but one file: the totals have it already.
    ++m_record.metadataFiles;
    m_record.metadataClusters += file.clusters;
  }
  // Uses the own kind again, so the fragments of an unmovable directory still go to the directory
  // counters.
  AddFragments(file.fragments, file.clusters, file.kind);

  // Layout files are processed only in modes 1 and 3; in other modes they are listed like excluded
  // ones.
  const bool not_processed = kind == kKindExcluded || (kind == kKindLayoutFile && layout_mode != 1 && layout_mode != 3);
  if (!not_processed) {
    OfferFragmentedFile(file);
    AddToFileGroup(file);
    return;
  }
  // The error is the thread's as the file was counted, not what finding its path left.
  const DWORD error = GetLastError();
  const std::u16string path = PathOf(file);
  if (path.empty()) {
    // Without a path nothing can be listed; the file leaves the counts,
    // its clusters with it.
    if (KindTally* tally = TallyOf(kind)) {
      --tally->count;
      tally->clusters -= file.clusters;
    }
    if (kind != kKindDirectory) {
      --m_record.totalFiles;
      m_record.totalFileClusters -= file.clusters;
    }
    return;
  }
  m_notProcessed.push_back({path, ReasonOf(file.kind), static_cast<std::int32_t>(error), file.fragments});
}

void CVolumeStatistics::OfferFragmentedFile(const StatisticsFile& file) {
  if (file.fragments < 2) return;
  auto& list = m_record.mostFragmented;
  // Checked before the entry is built, because the path and the extent count can be costly. If the
  // hundredth entry has 5 fragments, a file with 5 is turned away and one with 6 gets in.
  if (list.size() >= kMostFragmentedLimit && list.back().fragments >= file.fragments) return;
  FragmentedFileEntry entry{PathOf(file), file.clusters, file.fragments, file.countExtents ? file.countExtents() : 0};
  // Keeps the list sorted, with a newcomer after its equals. The check above relies on the last
  // entry having the fewest fragments.
  list.insert(std::upper_bound(list.begin(), list.end(), entry, MoreFragmented), std::move(entry));
  if (list.size() > kMostFragmentedLimit) list.pop_back();
}

void CVolumeStatistics::AddToFileGroup(const StatisticsFile& file) {
  // Reads the stored path and does not ask resolvePath, so a file whose path was left empty joins
  // no group.
  const std::u16string extension = ExtensionOf(file.path);
  if (extension.empty()) return;
  // Both sizes bound the loop, since a Reset or a loaded image changes the record's groups but not
  // the masks.
  for (std::size_t g = 0; g < m_groupExtensions.size() && g < m_record.fileGroups.size(); ++g) {
    for (const std::u16string& candidate : m_groupExtensions[g]) {
      // The extension carries its dot, so a mask entry must have one too. The first match ends the
      // search, and a file counts in one group at most.
      if (_wcsicmp(candidate.c_str(), extension.c_str()) == 0) {
        ++m_record.fileGroups[g].files;
        m_record.fileGroups[g].clusters += file.clusters;
        return;
      }
    }
  }
}

// Elapsed time runs from the creation of the calling thread, not from Begin, so this must be
// called on the thread that does the work. If the times cannot be read, the old values stay.
void CVolumeStatistics::RecordThreadTimes() {
  FILETIME creation{}, exit{}, kernel{}, user{}, now{};
  if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user)) return;
  GetSystemTimeAsFileTime(&now);
  const std::int64_t elapsed = static_cast<std::int64_t>(FileTimeValue(now) - FileTimeValue(creation));
  // File times count units of 100 ns, so 10000 of them make a millisecond; 25000 units give 2.
  m_record.elapsedMs = static_cast<double>(elapsed / 10000);
  m_record.cpuMs = static_cast<double>(static_cast<std::int64_t>(FileTimeValue(kernel) + FileTimeValue(user)) / 10000);
}

void CVolumeStatistics::ComputePercentages() {
  VolumeStatisticsRecord& r = m_record;
  // The earlier count is divided by the present number of files, as the record holds no earlier
  // total.
  r.fileFragmentationBefore = Percent(r.fragmentedFilesBefore, r.totalFiles);
  r.fileFragmentation = Percent(r.fragmentedFiles, r.totalFiles);
  r.directoryFragmentation = Percent(r.fragmentedDirectories, r.directories.count);
  r.layoutFragmentation = Percent(r.fragmentedLayoutFiles, r.layoutFiles.count);
}

// Besides the counters from AddFile, this reads the free-space figures, the page file excess and
// the "before" values, which no method here sets. They must be put in through Record() first.
void CVolumeStatistics::Evaluate() {
  VolumeStatisticsRecord& r = m_record;
  r.percentCompleted = 100;
  ComputePercentages();
  r.mftScore = ExcessScore(r.mftExcessFragments);
  const float n = static_cast<float>(r.metadataFiles);
  const float e = static_cast<float>(r.metadataExcessFragments);
  // Ten files with ten excess fragments give 100 * 0.7 * 0.5 / 2 = 17.5. With neither files nor
  // fragments the quotient is NaN, which ends as 0.
  r.metadataScore = RoundToTenth(100.0f * 0.7f * (1.0f - n / (n + e)) / 2.0f);
  r.pagefileScore = ExcessScore(r.pagefileExcessFragments);

  // The upper limit is exclusive and the lower inclusive, so 85 is level 2 and so is 62; neither
  // helper fits that mix.
  r.freeSpaceLevel = r.freeScatter > 85 ? 3 : r.freeScatter >= 62 ? 2 : 1;
  r.fileLevel = LevelAtLeast(r.fileFragmentation, 8, 3);
  r.directoryLevel = LevelAtLeast(r.directoryFragmentation, 8, 3);
  r.layoutLevel = LevelAtLeast(r.layoutFragmentation, 10, 5);
  r.mftLevel = LevelAbove(r.mftScore, 49, 41);
  r.metadataLevel = LevelAbove(r.metadataScore, 37, 33);
  r.pagefileLevel = LevelAbove(r.pagefileScore, 49, 41);

  // Advice: A names what only a boot-time pass mends, B what an online
  // pass mends on a roomy volume, C what needs free space consolidated.
  const bool fat = r.fileSystem.size() >= 3 && _wcsicmp(r.fileSystem.substr(0, 3).c_str(), u"FAT") == 0;
  const int free_fragment_level = LevelAtLeast(r.freeFragmentation, 40, 20);
  std::int32_t a = 0, b = 0, c = 0;
  // The bits name the subject: 1 files, 2 directories, 4 free space, 8 MFT, 0x10 page file, 0x20
  // metadata.
  if (r.fileLevel >= 2) (r.freeSpaceLevel == 1 ? b : c) |= 1;
  if (r.directoryLevel >= 2) {
    if (fat)
      a |= 2;
    else
      (r.freeSpaceLevel == 1 ? b : c) |= 2;
  }
  if (r.freeSpaceLevel == 3) (fat ? a : c) |= 4;
  if (free_fragment_level == 3) (fat ? a : c) |= 4;
  if (!fat && r.mftLevel == 3) a |= 8;
  if (r.pagefileLevel == 3) a |= 0x10;
  if (!fat && r.metadataLevel == 3) a |= 0x20;
  // At most one advice stays non-zero: A beats C, and C beats B. On NTFS, fragmented files with
  // free space at level 1 set B to 1, but free-space fragmentation of 40 sets C to 4, and then
  // only C = 4 remains.
  if (a) b = c = 0;
  if (c) b = 0;
  r.adviceA = a;
  r.adviceB = b;
  r.adviceC = c;

  // The weights 0.8 and 0.7 add up to 1.5, so this is 100 less a weighted mean. File fragmentation
  // of 10 and free-space fragmentation of 20 give 100 - 22 / 1.5, about 85.3.
  r.performanceBefore =
      static_cast<float>(100 - (0.8 * r.fileFragmentationBefore + 0.7 * r.freeFragmentationBefore) / 1.5);
  r.performance = static_cast<float>(100 - (0.8 * r.fileFragmentation + 0.7 * r.freeFragmentation) / 1.5);
}

std::u16string CVolumeStatistics::FormatStatisticsText(std::uint32_t percent_completed) {
  // Cuts milliseconds to whole seconds, then splits them: 3725000 gives 1, 2 and 5. Hours are not
  // wrapped into days.
  auto split = [](double milliseconds, unsigned parts[3]) {
    const auto seconds = static_cast<std::uint64_t>(milliseconds / 1000);
    parts[0] = static_cast<unsigned>(seconds / 3600);
    parts[1] = static_cast<unsigned>(seconds / 60 % 60);
    parts[2] = static_cast<unsigned>(seconds % 60);
  };
  unsigned elapsed[3], cpu[3];
  split(m_record.elapsedMs, elapsed);
  split(m_record.cpuMs, cpu);
  const float percent = m_record.fileFragmentation;
  const auto whole = static_cast<unsigned>(percent);
  // 12.5 gives 12 and 5, which the text joins with its own point.
  const auto tenth = static_cast<unsigned>((percent - static_cast<float>(whole)) * 10);

  CFormatText text = Translate(
      "Statistics for Drive %1:\r\nPercent completed: %2%\r\nElapsed Time: %3:%4:%5\r\nCPU Time: %6:%7:%8\r\n"
      "Total Files Scanned: %9\r\nNumber of Fragmented Files: %10\r\nNumber of Fragmented Directories: %11\r\n"
      "Number of Excess Fragments: %12\r\nPercent Fragmented: %13.%14%");
  // Arguments are filled in the order of the placeholders, so a change to the text must keep this
  // sequence in step.
  text = FormatArg(text, FormatVolumeDisplayText(m_record.volumeLabel, m_record.displayName, m_record.mountPoint));
  text = FormatArgNumber(text, percent_completed);
  for (unsigned part : elapsed) text = FormatArgNumber(text, part);
  for (unsigned part : cpu) text = FormatArgNumber(text, part);
  // Directories are added because totalFiles leaves them out.
  for (std::uint32_t number : {m_record.totalFiles + m_record.directories.count, m_record.fragmentedFiles,
                               m_record.fragmentedDirectories, m_record.excessFragments, whole, tenth})
    text = FormatArgNumber(text, static_cast<unsigned>(number));
  LogEngineEvent(kEngineEventInformation, kStatisticsTextEventId, text.Text());
  return text.Text();
}

std::string CVolumeStatistics::SaveImage() const {
  // LoadImage reads the two parts in this same order. The group masks are not part of the image.
  return StatisticsFormBytes(m_record) + NotProcessedListBytes(m_notProcessed);
}

bool CVolumeStatistics::LoadImage(const std::string& bytes) {
  const auto* position = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = position + bytes.size();
  VolumeStatisticsRecord record;
  std::vector<NotProcessedEntry> list;
  // Each reader moves the position on, and bytes left over after the list also refuse the image.
  // Parsing goes into locals, so a failure halfway leaves this object as it was.
  if (!ReadStatisticsForm(&position, end, record) || !ReadNotProcessedList(&position, end, list) || position != end)
    return false;
  m_record = std::move(record);
  m_notProcessed = std::move(list);
  return true;
}
