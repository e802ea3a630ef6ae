// The images and piece counts of FragmentedImages.h.
#include "engine/operations/tests/FragmentedImages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "engine/volume/tests/VolumeTestSupport.h"

using namespace volumetest;

namespace pieceimages {

// BuildPieceImage takes its choices from the spelling of these names: the prefix "ntfs", the
// character at index 3 and the full names. A new kind needs a matching branch there.
std::vector<const char*> PieceImageNames() { return {"fat16", "fat32", "fat32-full", "ntfs-holes", "ntfs-rich"}; }

PieceImage BuildPieceImage(const std::filesystem::path& image, const char* name) {
  PieceImage built{name, std::string(name).rfind("ntfs", 0) == 0, {}};
  if (std::string(name) == "ntfs-holes") {
    built.files = ntfstest::BuildHoleFilledImage(image, 4096, 24, 40, 240, {1600, 1000, 700, 400}, true).records;
  } else if (std::string(name) == "ntfs-rich") {
    // Only files in the root folder are kept, without named streams (':'), because Pieces looks at
    // the unnamed data alone.
    for (const auto& [file, record] : ntfstest::BuildRichImage(image, 4096).records)
      if (file.find(':') == std::string::npos && file.find('/') == std::string::npos) built.files[file] = record;
  } else {
    // The character at index 3 is '1' in "fat16" and '3' in "fat32" and "fat32-full".
    const int bits = name[3] == '1' ? 16 : 32;
    const bool full = std::string(name) == "fat32-full";
    std::vector<FatFile> first;
    std::vector<std::string> removed;
    for (int i = 0; i < 160; ++i) first.push_back({"::/h" + std::to_string(i), 40u * 1024});
    // Removing every second file leaves 80 holes of 40 KiB, each between files that stay.
    for (int i = 0; i < 160; i += 2) removed.push_back("::/h" + std::to_string(i));
    MakeFatImage(image, bits, bits == 16 ? 20 : 40, bits == 16 ? 2 : 1, first,
                 full ? std::vector<std::string>{} : removed, {});
    if (full) {
      // All the space behind the files taken before the holes open: what
      // stays free is the holes the large files leave.
      std::string summary;
      // With -n the checker only reads the image. Its last line ends like "161 files, 12900/80000
      // clusters": the format skips everything up to the comma, and as the skipped part is not
      // counted, two conversions mean success.
      RunShell("fsck.fat -n '" + image.string() + "' | tail -n 1", &summary);
      unsigned long long used = 0, total = 0;
      if (std::sscanf(summary.c_str(), "%*[^,], %llu/%llu clusters", &used, &total) != 2)
        throw std::runtime_error("fsck.fat: " + summary);
      // The tail takes all free clusters of 512 bytes except 64, which leaves 32 KiB. It must be
      // written before the files are deleted, or it would fill the holes itself.
      MakeFragmentedFile(image, "::/tail", (total - used - 64) * 512);
      std::string command = "mdel -i '" + image.string() + "'";
      for (const std::string& file : removed) command += " '" + file + "'";
      RunShell(command);
      built.files["::/tail"] = 0;
    }
    // FAT32 stores a hint where to look for the next free cluster. Left in place, it could send
    // the large files behind the holes instead of into them. FAT16 has no such field.
    if (bits == 32) ForgetNextFreeHint(image, 32);
    // Each size is above 40 KiB, so no large file fits in one hole: 977 KiB needs at least 25 of
    // them. Together they take 2007 of the 3200 KiB in the holes.
    const std::vector<std::size_t> large = {977 * 1024, 600 * 1024, 300 * 1024, 130 * 1024};
    for (std::size_t i = 0; i < large.size(); ++i) MakeFragmentedFile(image, "::/large" + std::to_string(i), large[i]);
    for (int i = 1; i < 160; i += 2) built.files["::/h" + std::to_string(i)] = 0;
    for (std::size_t i = 0; i < large.size(); ++i) built.files["::/large" + std::to_string(i)] = 0;
  }
  return built;
}

std::map<std::string, std::size_t> Pieces(const std::filesystem::path& image, const PieceImage& built) {
  std::map<std::string, std::size_t> pieces;
  if (built.ntfs) {
    for (const auto& [name, record] : built.files) {
      std::vector<std::uint64_t> clusters;
      // 0x80 is the type of NTFS data attributes. Resident data lies inside the file's MFT record
      // and has no clusters of its own, so for such a file the list stays empty.
      for (const ntfstest::IstatAttribute& attribute : ntfstest::Istat(image, record))
        if (attribute.type == 0x80 && attribute.name.empty() && !attribute.resident) clusters = attribute.clusters;
      pieces[name] = RunsOf(clusters).size();
    }
    return pieces;
  }
  // "::/name <2-5> <9-12>" per file: ranges of cluster numbers in chain order.
  std::string command = "mshowfat -i '" + image.string() + "'";
  for (const auto& [name, record] : built.files) command += " '" + name + "'";
  std::string output;
  RunShell(command, &output);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t blank = line.find(' ');
    // A line without a blank has no ranges, and its file gets no entry. The name ends at the first
    // blank, so the images' file names must not contain one.
    if (blank == std::string::npos) continue;
    std::vector<std::uint64_t> clusters;
    for (std::size_t at = line.find('<'); at != std::string::npos; at = line.find('<', at + 1)) {
      // "<2-5>" gives first 2 and last 5, and a lone "<7>" gives 7 for both. The ranges are
      // spelled out cluster by cluster so that RunsOf counts pieces from the same kind of list as
      // on NTFS.
      const std::string range = line.substr(at + 1, line.find('>', at) - at - 1);
      const std::size_t dash = range.find('-');
      const std::uint64_t first = std::stoull(range.substr(0, dash));
      const std::uint64_t last = dash == std::string::npos ? first : std::stoull(range.substr(dash + 1));
      for (std::uint64_t c = first; c <= last; ++c) clusters.push_back(c);
    }
    pieces[line.substr(0, blank)] = RunsOf(clusters).size();
  }
  return pieces;
}

std::map<std::string, std::string> Contents(const std::filesystem::path& image, const PieceImage& built) {
  const std::filesystem::path folder = image.string() + ".files";
  // Files left by an interrupted call would otherwise be hashed as if they came from this image.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::string output;
  // The exit code is not looked at: if the recovery fails, nothing is hashed and the files come
  // out as "<missing>". The tool's own output is discarded so that only hash lines are parsed.
  RunShell("tsk_recover -a '" + image.string() + "' '" + folder.string() + "' >/dev/null && cd '" + folder.string() +
               "' && find . -type f -exec sha256sum {} +",
           &output);
  std::map<std::string, std::string> found;  // "./name" -> hash
  std::istringstream lines(output);
  // A sha256sum line is 64 hex digits, two separator characters and the name, which therefore
  // starts at 66.
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 66) found[line.substr(66)] = line.substr(0, 64);
  std::filesystem::remove_all(folder);
  std::map<std::string, std::string> contents;
  for (const auto& [name, record] : built.files) {
    // "::/h1" becomes "./h1", the form in which find prints it; an NTFS name only gets "./" in
    // front.
    const std::string path = "./" + (name.rfind("::/", 0) == 0 ? name.substr(3) : name);
    contents[name] = found.count(path) ? found[path] : "<missing>";
  }
  return contents;
}

// Two maps full of "<missing>" compare equal, so a caller needs this count to know that equal
// contents mean anything.
std::size_t ReadBack(const std::map<std::string, std::string>& contents) {
  std::size_t read = 0;
  for (const auto& [name, hash] : contents) read += hash != "<missing>";
  return read;
}

PieceState ReadPieceState(const std::filesystem::path& image, const PieceImage& built) {
  return {Pieces(image, built), Contents(image, built)};
}

void ExpectEveryFileKept(const std::filesystem::path& image, const PieceImage& built, const PieceState& before) {
  const PieceState after = ReadPieceState(image, built);
  EXPECT_EQ(after.contents, before.contents);
  std::vector<std::string> more;
  // Fewer pieces are fine. Offenders are collected rather than checked one by one, so that a
  // failure lists them all together.
  for (const auto& [name, pieces] : before.pieces)
    if (after.pieces.count(name) != 0 && after.pieces.at(name) > pieces)
      more.push_back(name + ": " + std::to_string(pieces) + " -> " + std::to_string(after.pieces.at(name)) + " pieces");
  EXPECT_EQ(more, std::vector<std::string>{}) << "files in more pieces than before";
  std::string report;
  EXPECT_TRUE(CheckerClean(image, built.ntfs, report)) << report;
}

// The map of pieces is sorted by name, so the files picked are the first three fragmented names in
// that order, the same on each run over the same image.
FilesChanged ChangeFilesMeanwhile(const std::filesystem::path& image, PieceImage& built, const PieceState& analysed) {
  std::vector<std::string> fragmented;
  for (const auto& [name, count] : analysed.pieces)
    if (count > 1) fragmented.push_back(name);
  // Three files are changed and at least one must be left alone, hence four. ASSERT macros cannot
  // be used in a function that returns a value, so the check is followed by a return.
  EXPECT_GE(fragmented.size(), 4u);
  if (fragmented.size() < 4) return {};
  FilesChanged changed{fragmented[0],
                       fragmented[1],
                       fragmented[2],
                       built.ntfs ? "made.bin" : "::/made.bin",
                       std::vector<std::string>(fragmented.begin() + 3, fragmented.end()),
                       {}};
  // Stays 0 on FAT, where files have no record number.
  std::uint32_t madeRecord = 0;
  if (built.ntfs) {
    ntfstest::NtfsFileChanges changes;
    changes.deleted = {changed.deleted};
    changes.grown_kib[changed.grown] = 64;
    changes.rewritten_kib[changed.rewritten] = 200;
    changes.created_kib[changed.made] = 300;
    madeRecord = ntfstest::ChangeNtfsFiles(image, changes).at(changed.made);
  } else {
    const std::string at = "-i '" + image.string() + "' ";
    const std::string scratch = image.string() + ".scratch";
    EXPECT_EQ(RunShell("mdel " + at + "'" + changed.deleted + "'"), 0);
    // The file is copied out, 64 KiB are appended and the whole is written back over the old one,
    // so its earlier content remains as the beginning. Random bytes make sure that the hash
    // changes.
    EXPECT_EQ(
        RunShell("mcopy -n " + at + "'" + changed.grown + "' '" + scratch + "' && head -c 65536 /dev/urandom >> '" +
                 scratch + "' && mcopy -o " + at + "'" + scratch + "' '" + changed.grown + "'"),
        0);
    EXPECT_EQ(RunShell("head -c 204800 /dev/urandom > '" + scratch + "' && mcopy -o " + at + "'" + scratch + "' '" +
                       changed.rewritten + "'"),
              0);
    EXPECT_EQ(RunShell("head -c 307200 /dev/urandom > '" + scratch + "' && mcopy " + at + "'" + scratch + "' '" +
                       changed.made + "'"),
              0);
    std::filesystem::remove(scratch);
  }
  // The file list must follow the changes before the state is read, as ReadPieceState asks for
  // exactly the names in it.
  built.files.erase(changed.deleted);
  built.files[changed.made] = madeRecord;
  EXPECT_FALSE(changed.untouched.empty());
  // This state, not `analysed`, is what a later run has to preserve.
  changed.now = ReadPieceState(image, built);
  EXPECT_NE(changed.now.contents.at(changed.made), "<missing>");
  EXPECT_NE(changed.now.contents.at(changed.grown), analysed.contents.at(changed.grown));
  EXPECT_NE(changed.now.contents.at(changed.rewritten), analysed.contents.at(changed.rewritten));
  return changed;
}

}  // namespace pieceimages
