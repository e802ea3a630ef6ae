// The drive settings pages' test machine: the program's test machine (the
// real engine, FAT16 image G:) with a FAT32 image H: of the serial number
// 1234ABCD, an NTFS image I: and an exFAT image J:, the engine client
// connected, and the optimisation model holding every drive the engine
// lists.
#pragma once

#include <QString>

#include <filesystem>
#include <map>
#include <string>

#include "gui/clients/Nq2EngineInterface.h"
#include "gui/core/ModelDefrager.h"
#include "gui/testsupport/GuiTestMachine.h"

class CDriveSettingsTestMachine {
 public:
  CDriveSettingsTestMachine() : m_machine("drive-settings") {}
  // An empty text, or what failed.
  std::string Start();
  // The engine drive key of a letter ('G' to 'J'); empty when unknown.
  std::u16string Key(char letter) const;
  std::filesystem::path Image(char letter) const;
  // Restarts the engine's service and connects a fresh client.
  std::string RestartEngine();

  CGuiTestMachine& Machine() { return m_machine; }
  CNq2EngineInterface& Engine() { return *m_engine; }
  CModelDefrager& Model() { return m_model; }

 private:
  std::string ConnectAndFill();

  CGuiTestMachine m_machine;
  std::unique_ptr<CNq2EngineInterface> m_engine;
  CModelDefrager m_model;
  std::map<char, std::u16string> m_keys;
};

// The standard output of a shell command.
std::string CommandOutput(const std::string& command);

// Writes, with the FAT tools, into the image: fourteen one-cluster files
// f0..f13 with every second deleted, then BIG.BIN of seven clusters that
// fills the seven gaps (seven runs); in MANY the same with 89 files
// G000..G088 and then 22 files P00..P21 of two clusters (two runs each);
// the folders dir (a visible file), hid (a hidden system file) and empty.
// An empty text, or what failed.
std::string WriteFragmentedFiles(const std::string& image, const std::filesystem::path& scratch);
// The runs of contiguous sectors sleuthkit finds for the file at `path`
// ("MANY/P00.BIN", from the root, without case); -1 when it finds no such
// file.
int SleuthkitRuns(const std::string& image, const std::string& path);
// Starts the program's test machine and writes WriteFragmentedFiles into
// its image drive G:, whose image file `image` names; an empty text, or
// what failed.
std::string StartWithFragmentedFiles(CGuiTestMachine& machine, std::string* image);
