// Images of a used disk for the rearranging operations, and the pieces of
// each file as the file systems' own tools see
// them (sleuthkit's istat on NTFS, mshowfat on FAT).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pieceimages {

struct PieceImage {
  const char* name;  // "fat16", "fat32", "fat32-full", "ntfs-holes", "ntfs-rich"
  bool ntfs;
  std::map<std::string, std::uint32_t> files;  // name -> record (NTFS), every file checked
};

// The image kinds, in the order the tests take them.
std::vector<const char*> PieceImageNames();

// Builds the image `name` at `image`: a used disk's free space in 40 KiB
// holes between files with large files written into the holes (FAT16,
// FAT32, and NTFS with nothing larger than a hole left free), FAT32 of
// 512-byte clusters nearly full (nothing free but the holes the large
// files leave), or the rich NTFS image.
PieceImage BuildPieceImage(const std::filesystem::path& image, const char* name);

// The pieces of each of the image's files (one mshowfat for all on FAT).
std::map<std::string, std::size_t> Pieces(const std::filesystem::path& image, const PieceImage& built);

// The SHA-256 of each of the image's files as sleuthkit's tsk_recover reads
// them back, all in one run; "<missing>" for a file it did not give back
// (it gives back no empty file).
std::map<std::string, std::string> Contents(const std::filesystem::path& image, const PieceImage& built);
// How many files of the contents were read back.
std::size_t ReadBack(const std::map<std::string, std::string>& contents);

// What a run must keep: each file's pieces and content.
struct PieceState {
  std::map<std::string, std::size_t> pieces;
  std::map<std::string, std::string> contents;
};
PieceState ReadPieceState(const std::filesystem::path& image, const PieceImage& built);
// Expects (gtest) every file's content as it was, no file in more pieces
// than it lay in before, and the file system's checker clean.
void ExpectEveryFileKept(const std::filesystem::path& image, const PieceImage& built, const PieceState& before);

// Another program changes files of the image while no run has it open,
// with the file systems' own tools: of the files that `analysed` found in
// pieces, the first is deleted, the second grows by 64 KiB, the third is
// written again whole (200 KiB of new content, wherever the file system
// puts it), and a new file of 300 KiB is made. `built` follows (the file
// deleted goes, the file made joins it). Expects (gtest) that each change
// took: the file made is there, the grown and rewritten files read other
// than `analysed`, and some files in pieces were left alone.
struct FilesChanged {
  std::string deleted, grown, rewritten, made;
  std::vector<std::string> untouched;  // the other files that were in pieces
  PieceState now;                      // the image's files after the changes
};
FilesChanged ChangeFilesMeanwhile(const std::filesystem::path& image, PieceImage& built, const PieceState& analysed);

}  // namespace pieceimages
