#include "DriveSettingsTestMachine.h"

#include <cstdio>

#include "ServiceControl.h"
#include "TestSupport.h"
#include "win/fs.h"

std::string CommandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  pclose(pipe);
  return output;
}

std::filesystem::path CDriveSettingsTestMachine::Image(char letter) const {
  return m_machine.Prefix() / "images" / (std::string(1, char(letter - 'A' + 'a')) + ".img");
}

std::string CDriveSettingsTestMachine::Start() {
  if (std::string failed = m_machine.Start(); !failed.empty()) return failed;
  const std::string fat32 = Image('H').string(), ntfs = Image('I').string();
  if (RunProgram("/usr/sbin/mkfs.fat", {"-C", "-F", "32", "-i", "1234ABCD", fat32, "65536"}) != 0)
    return "the FAT32 image";
  if (RunProgram("/usr/bin/truncate", {"-s", "16M", ntfs}) != 0 ||
      RunProgram("/usr/sbin/mkntfs", {"-F", "-Q", "-q", ntfs}) != 0)
    return "the NTFS image";
  if (win::fs::AttachDrive('H', fat32) != 0 || win::fs::AttachDrive('I', ntfs) != 0) return "attaching the images";
  return ConnectAndFill();
}

std::string CDriveSettingsTestMachine::ConnectAndFill() {
  m_engine = std::make_unique<CNq2EngineInterface>();
  if (const HRESULT hr = m_engine->Init(u"", u"", u"", u""); hr != S_OK)
    return "connecting the engine client: " + std::to_string(static_cast<uint32_t>(hr));
  std::list<std::u16string> volumes;
  if (m_engine->GetVolumeGuids(&volumes) != S_OK) return "the engine's volumes";
  m_model.drives.clear();
  m_keys.clear();
  for (const std::u16string& volume : volumes) {
    DriveEntry entry;
    if (FAILED(m_engine->GetDriveInfo(volume, &entry, false))) continue;
    if (entry.name.size() >= 2 && entry.name[1] == u':') m_keys[char(entry.name[0])] = volume;
    m_model.drives[volume] = entry;
  }
  for (char letter : {'G', 'H', 'I'})
    if (!m_keys.contains(letter)) return std::string("the engine does not list drive ") + letter;
  return {};
}

std::u16string CDriveSettingsTestMachine::Key(char letter) const {
  const auto found = m_keys.find(letter);
  return found == m_keys.end() ? std::u16string() : found->second;
}

std::string CDriveSettingsTestMachine::RestartEngine() {
  m_engine.reset();
  if (!ControlTestService(u"Nq2Engine", false)) return "stopping the engine";
  if (!ControlTestService(u"Nq2Engine", true)) return "starting the engine";
  return ConnectAndFill();
}
