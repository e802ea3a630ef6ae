// The file extensions of the duplicate finder's categories as the user
// edits them on one line ("mp3, .wav, *.ogg"), and the two numberings of
// the categories: the pages' row types and the codes the application
// object takes.
#pragma once

#include <string>
#include <vector>

// The entries separated by a comma and a space.
std::u16string JoinExtensionList(const std::vector<std::u16string>& extensions);
// Entries split at blanks and " * , . / : < > ? \ |, each given its leading
// '.', adjacent repeats dropped.
std::vector<std::u16string> SplitExtensionList(const std::u16string& text);
// Row type -> category code; 1 for an unknown row type.
int MapExtensionRowType(int row_type);
// Category code -> row type; 0 for an unknown code.
int MapExtensionCodeToRowType(int code);
// File-group type of the duplicates pages -> the finder's category index
// (2 -> 3, 3 -> 1, 4 -> 2, 5 -> 4); 0 for any other type.
int FileGroupToDuplicateCategory(int file_group);
