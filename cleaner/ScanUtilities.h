// Small text, registry and file helpers of the cleaner's scanners, the
// file-reference test and the clean pass; how every scanner reads string
// values, and how a judged key becomes an issue.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/records/RegCleanerAdvice.h"
#include "win/registry.h"

// Orders names without regard to the case of A to Z (other characters by
// their code): the order of every set and map of names the scanners keep.
struct NameLess {
  bool operator()(std::u16string_view a, std::u16string_view b) const;
  using is_transparent = void;
};
bool SameName(std::u16string_view a, std::u16string_view b);
using NameSet = std::set<std::u16string, NameLess>;
template <typename T>
using NameMap = std::map<std::u16string, T, NameLess>;

// The non-empty pieces of the text between any of the delimiter characters.
void SplitText(const std::u16string& text, const std::u16string& delimiters, std::vector<std::u16string>& list);
// True exactly for "<SID>_Classes" (any case of Classes, one underscore);
// `sid` is cleared first and then holds the SID.
bool IsClassesHiveName(const std::u16string& name, std::u16string& sid);
// The hives loaded under HKEY_USERS, in enumeration order, without
// ".DEFAULT" and the "<SID>_Classes" hives; the error of opening
// HKEY_USERS (list empty) or 0.
DWORD ListUserHives(std::vector<std::u16string>& hives);

bool IsUncPath(std::u16string_view text);
// Without leading and trailing U+0020 (tabs stay).
std::u16string TrimSpaces(std::u16string_view text);
// The Program Files folders; empty when the shell cannot say.
std::u16string GetProgramFilesFolder();
std::u16string GetProgramFilesX86Folder();
// 0 for an existing folder, ERROR_PATH_NOT_FOUND for something else that
// exists, otherwise GetFileAttributesW's error.
DWORD GetFolderState(const std::u16string& path);
// 38 characters between "{" and "}" (the inside is not examined).
bool IsGuidText(std::u16string_view text);
// A "." followed by at least one character and no other ".".
bool IsExtensionName(std::u16string_view text);

// Emitting a judged key: nothing when its flags are 0, otherwise one issue
// at the back of the category's list.
// Machine form: root 3, the key path, no account.
void EmitMachineIssue(const std::u16string& key_path, const IssueActions& actions, RegistryIssueList& list);
// User form: root 4, "<SID>\<path under the hive>", the SID's account.
void EmitUserIssue(const std::u16string& sid, const std::u16string& path_in_hive, const IssueActions& actions,
                   RegistryIssueList& list);
// The account a SID names on this machine, "DOMAIN\name"; empty when it
// cannot be resolved.
std::u16string AccountOfSid(const std::u16string& sid);
// Map form: one machine issue per entry in the map's order, its key path
// "<prefix>\<name>" (the name alone for an empty prefix).
void EmitMapIssues(const std::u16string& prefix, const NameMap<IssueActions>& map, RegistryIssueList& list);
