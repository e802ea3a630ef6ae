// The shell's file types as the registry's classes describe them: for an
// extension its description and icon, plus the folder icons and the icon
// of files of unknown type. What it reads is kept for the life of the
// process. The scan of all types (GetExtensions) may run on a loader
// thread while the GUI thread asks for icons: one lock guards the maps.
#pragma once

#include <QPixmap>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "win/types.h"

// Extension (with its point) and description.
using FileTypeList = std::vector<std::pair<std::u16string, std::u16string>>;

class CFileTypeIcons {
 public:
  static CFileTypeIcons& Instance();

  // Fills `list` with every registered extension and its description in
  // ascending order, letter case ignored; the first successful call scans
  // the registry. 0, or the error of opening HKEY_CLASSES_ROOT (the list
  // is then left as it was).
  DWORD GetExtensions(FileTypeList& list);
  // The extension's large or small icon; null when it has none. GUI thread.
  QPixmap GetIcon(const std::u16string& extension, bool large);
  // The small closed (true) or open (false) folder icon. GUI thread.
  QPixmap GetFolderIcon(bool closed);
  // The small icon of files of unknown type. GUI thread.
  QPixmap GetDefaultFileIcon();

  // The resolved icon location of a registered extension; empty otherwise.
  std::u16string IconLocation(const std::u16string& extension);

  // What extracting an icon location gives: the icon in that size, or,
  // when it cannot be extracted and `fallback` is set, the unknown-type
  // icon in that size.
  static QPixmap ExtractIconPixmap(const std::u16string& location, bool large, bool fallback);

 private:
  CFileTypeIcons() = default;

  struct NameLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
  };

  // These run with m_lock held.
  DWORD LoadFileTypes();
  HRESULT RegisterFileType(const std::u16string& extension);

  static QPixmap GetSizedDefaultFileIcon(bool large);

  std::mutex m_lock;
  std::map<std::u16string, QPixmap, NameLess> m_largeIcons;
  std::map<std::u16string, QPixmap, NameLess> m_smallIcons;
  std::map<std::u16string, std::u16string, NameLess> m_iconLocations;
  std::map<std::u16string, std::u16string, NameLess> m_descriptions;
  bool m_loaded = false;
};

// A location "%1" or "\"%1\"" (the icon is in each file of the type)
// resolved through the ProgID's open command; any other comes back as it is.
std::u16string ResolveIconLocation(const std::u16string& location, const std::u16string& prog_id);
// The text with environment variables expanded; unchanged when it cannot be.
std::u16string ExpandEnvironmentText(const std::u16string& text);
