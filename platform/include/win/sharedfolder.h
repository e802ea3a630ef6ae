// Files in folders that every account of the machine can write (the
// sockets' folders under <prefix>/run/): another account may have planted
// a symbolic link, a hard link to a file it cannot write itself, or a file
// of its own under the name a process is about to use. These calls never
// follow a link there and use only plain files of this account or of root.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace win {

// Makes `folder` (and what is missing above it) and opens it to every
// account with the sticky bit, as /tmp is, so that each one's files stay
// its own. Returns the folder.
std::filesystem::path MakeSharedFolder(const std::filesystem::path& folder);

// The calling account's own folder in the shared folder `parent` (made as
// by MakeSharedFolder when missing): "<parent>/<uid>", mode 0700, made when
// missing without following a link planted under its name, and used only
// when what stands there is a folder of this account closed to every
// other. Empty when there is none to be had (`parent` cannot be made, or
// another account holds the name).
std::filesystem::path AccountFolder(const std::filesystem::path& parent);

// Takes the name `path` in a shared folder back from what stands there (a
// folder is moved aside whole, never walked; anything else is removed),
// where this process may (root may; the sticky bit keeps others from it).
// True when the name is free now.
bool FreeSharedName(const std::filesystem::path& path);

// Opens `path` in a shared folder with `flags` (O_RDONLY or O_RDWR, O_CREAT
// to make it with `mode` when missing; O_NOFOLLOW and O_CLOEXEC are added).
// What is there must be a plain file with one link owned by this account
// or by root; with O_CREAT a link or another owner's file is removed first
// where this process may (root may; the sticky bit keeps others from it).
// Returns the descriptor, or -1 with errno: ELOOP for a link that stays,
// EACCES for another's file that stays, or what open() gave.
int OpenSharedFile(const std::filesystem::path& path, int flags, mode_t mode);

// Replaces `path` whole with `content`: a temporary file made beside it
// with mkstemp, written and renamed over it, so that readers see the old
// or the new content and no link is followed. False with errno.
bool ReplaceSharedFile(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Reads up to `limit` bytes of a plain file without following a link;
// `owner` gets the account it belongs to, for the caller to judge. False
// when there is no such file.
bool ReadSharedFile(const std::filesystem::path& path, std::string* content, uid_t* owner, std::size_t limit = 65536);

}  // namespace win
