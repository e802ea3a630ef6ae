// Acting for another account in file-system calls and registry access
// checks (not Windows API).
//
// On Windows a server that impersonates its client opens files with the
// client's token. Here the host kernel checks file access against the
// thread's file-system identity, so a thread that serves another account
// takes that account's file-system user, group and supplementary groups
// for as long as a CFileSystemIdentity lives. Only the calling thread is
// affected (the host keeps these per thread), and only file access: the
// thread keeps its other rights. Implemented by the `svc` module.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace win {

class CFileSystemIdentity {
 public:
  // Takes the account `uid`'s identity for file access. When the process
  // may not (it is not the administrator and uid is another account),
  // Active() is false and nothing changed.
  explicit CFileSystemIdentity(unsigned uid);
  ~CFileSystemIdentity();
  CFileSystemIdentity(const CFileSystemIdentity&) = delete;
  CFileSystemIdentity& operator=(const CFileSystemIdentity&) = delete;

  // True when the thread now acts as the account (also when it is the
  // process's own account, which needs no change).
  bool Active() const { return active_; }

 private:
  bool active_ = false;
  bool changed_ = false;
  uid_t saved_uid_ = 0;
  gid_t saved_gid_ = 0;
  std::vector<gid_t> saved_groups_;
};

// The same for the registry: while one lives, the thread's registry access
// checks are made for the account `uid` (its user and groups, without the
// process's privileges), as a server impersonating its client has them
// made. Only the administrator may act for another account; otherwise
// Active() is false and nothing changed. Implemented by the `security`
// module.
class CRegistryIdentity {
 public:
  explicit CRegistryIdentity(unsigned uid);
  ~CRegistryIdentity();
  CRegistryIdentity(const CRegistryIdentity&) = delete;
  CRegistryIdentity& operator=(const CRegistryIdentity&) = delete;

  bool Active() const { return active_; }

 private:
  bool active_ = false;
  std::optional<unsigned> saved_;
};

}  // namespace win
