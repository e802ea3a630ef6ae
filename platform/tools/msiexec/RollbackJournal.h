// What an installation changed, written down before each change so that it
// can be undone: by the installation itself when a step fails, or by the
// next msiexec when the one that wrote it was killed. Each journal lives in
// its own folder of the machine's rollback store (C:\Config.Msi), with the
// files it replaced and the libraries its rollback actions call; the run
// that owns it holds the folder's lock, so a journal whose lock is free was
// abandoned. A removal keeps a journal of one record, naming what it
// removes, so that the next msiexec can complete it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class CRollbackJournal {
 public:
  using Record = std::vector<std::string>;

  ~CRollbackJournal();
  CRollbackJournal(const CRollbackJournal&) = delete;
  CRollbackJournal& operator=(const CRollbackJournal&) = delete;

  // A new journal in its own locked folder of `store`; null when the
  // folder cannot be made.
  static std::unique_ptr<CRollbackJournal> Begin(const std::filesystem::path& store);
  // The journal of an abandoned folder, locked now by this process; null
  // when the folder's run is still alive.
  static std::unique_ptr<CRollbackJournal> Adopt(const std::filesystem::path& folder);
  // The folders of `store` and of the host's temporary folder (`prefix`*)
  // whose run has ended without clearing them.
  static std::vector<std::filesystem::path> Abandoned(const std::filesystem::path& store);
  static std::vector<std::filesystem::path> AbandonedWorkFolders(const std::filesystem::path& temp,
                                                                 const std::string& prefix);
  // A folder for one run's scratch files, locked while `lock` stays open
  // (the descriptor is closed by the caller, or by the run's end).
  static bool MakeWorkFolder(const std::filesystem::path& temp, const std::string& prefix,
                             std::filesystem::path* folder, int* lock);
  // Removes the folders of `parent` named `prefix`… that hold no lock file:
  // runs whose end was cut short while their folder was being removed (a
  // closed journal, whose records no longer count). Only while no other
  // run can be making a folder (the caller holds the installer's lock).
  static void RemoveUnlockable(const std::filesystem::path& parent, const std::string& prefix);
  static void RemoveUnlockableRuns(const std::filesystem::path& store);
  // Removes a run's folder, its lock last, so that a removal cut short
  // leaves a folder the next run adopts or removes.
  static void RemoveFolder(const std::filesystem::path& folder);

  const std::filesystem::path& Folder() const { return m_folder; }
  // A new name in the journal's folder for a file kept aside.
  std::filesystem::path NewFileName(const std::string& stem);
  // Written through to the disk before the caller makes the change.
  bool Add(const Record& record);
  const std::vector<Record>& Records() const { return m_records; }
  // The installation is done: the journal and what it kept go.
  void Close();

 private:
  CRollbackJournal(std::filesystem::path folder, int lock) : m_folder(std::move(folder)), m_lock(lock) {}
  bool Load();

  std::filesystem::path m_folder;
  int m_lock;
  int m_names = 0;
  std::vector<Record> m_records;
};
