// CLayoutIni: the list of files, on one volume, that Windows reads while it
// starts and launches programs: taken from Windows' layout file on
// workstation editions newer than Windows 2000, from a built-in list of
// boot and system files on Windows 2000 and on server editions. The volume
// model fills one per operation and gives every listed file the layout
// kind; the layout mode decides which lines count (EManageLayoutIni).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/volume/FileNameHashList.h"

class CLayoutIni {
 public:
  CLayoutIni() = default;
  virtual ~CLayoutIni() = default;

  // Builds the list of the volume at `root` ("c:\"); nonzero when it was
  // built. Whatever was added before a failure stays.
  int Load(const std::u16string& root, int layout_mode);
  void Clear();
  bool ContainsName(const std::u16string& path) const { return m_table.Contains(path); }
  // On NTFS each name was resolved to its file's record number when it was
  // added, so that the scan finds listed files by record number.
  bool ContainsFileId(std::uint64_t file_number) const {
    return m_table.ContainsKey(static_cast<std::uint32_t>(file_number));
  }
  const std::vector<std::u16string>& Names() const { return m_names; }
  void AddName(const std::u16string& path);
  int LayoutMode() const { return m_layoutMode; }

 private:
  int LoadFromLayoutFile(const std::u16string& root);
  int LoadBuiltInList(const std::u16string& root);
  void AddServiceDrivers(const std::u16string& system_directory, const std::u16string& windows_directory);
  void AddNlsFiles(const std::u16string& system_directory);

  std::vector<std::u16string> m_names;
  CFileNameHashList m_table;
  int m_layoutMode = 3;
};

// The line reader of the layout file: UTF-16LE text whose lines end with
// CR LF, read 32 KB at a time; empty lines are skipped. Each line is
// returned once, whatever the chunk borders.
class CLayoutFileReader {
 public:
  explicit CLayoutFileReader(void* file) : m_file(file) {}
  bool ReadLine(std::u16string& line);

 private:
  bool Refill();

  void* m_file;
  std::u16string m_buffer;  // text of whole lines not yet returned
  std::size_t m_next = 0;
  bool m_end = false;
  bool m_first = true;
  bool m_skipping = false;  // inside a line longer than a chunk
};
