/*
 * Prepares drives for drive settings tests and measures how fragmented a file on a FAT image is.
 * Starting the machine builds and attaches three images, then connects an engine client whose
 * volume list fills the model and a letter-to-volume map; restarting the engine repeats only the
 * connect and fill part. The free functions work on an image file directly, one laying out
 * fragmented files with mtools and another counting a file's runs with Sleuth Kit. Setup steps
 * report failure as a non-empty string naming the step, so an empty string means success.
 */
#include "gui/pages/drive/tests/DriveSettingsTestMachine.h"

#include <cstdio>
#include <fstream>

#include <QRegularExpression>

#include "tests/support/include/ServiceControl.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"

// The exit status is dropped and a failed popen yields an empty string, so callers must judge
// success from the text.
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
  // Expects an uppercase letter: 'H' becomes "h.img".
  return m_machine.Prefix() / "images" / (std::string(1, char(letter - 'A' + 'a')) + ".img");
}

std::string CDriveSettingsTestMachine::Start() {
  if (std::string failed = m_machine.Start(); !failed.empty()) return failed;
  const std::string fat32 = Image('H').string(), ntfs = Image('I').string(), exfat = Image('J').string();
  // -C makes mkfs.fat create the file itself, with 65536 blocks of 1 KiB, or 64 MiB. The other two
  // formatters need an existing file, hence truncate first.
  if (RunProgram("/usr/sbin/mkfs.fat", {"-C", "-F", "32", "-i", "1234ABCD", fat32, "65536"}) != 0)
    return "the FAT32 image";
  if (RunProgram("/usr/bin/truncate", {"-s", "16M", ntfs}) != 0 ||
      RunProgram("/usr/sbin/mkntfs", {"-F", "-Q", "-q", ntfs}) != 0)
    return "the NTFS image";
  if (RunProgram("/usr/bin/truncate", {"-s", "16M", exfat}) != 0 || RunProgram("/usr/sbin/mkfs.exfat", {exfat}) != 0)
    return "the exFAT image";
  if (win::fs::AttachDrive('H', fat32) != 0 || win::fs::AttachDrive('I', ntfs) != 0 ||
      win::fs::AttachDrive('J', exfat) != 0)
    return "attaching the images";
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
    // A volume whose details can't be read is skipped; it matters only if a required letter is
    // then missing below.
    if (FAILED(m_engine->GetDriveInfo(volume, &entry, false))) continue;
    // "H:" is stored under 'H'. A volume without a letter still enters the model but has no key.
    if (entry.Name.size() >= 2 && entry.Name[1] == u':') m_keys[char(entry.Name[0])] = volume;
    m_model.drives[volume] = entry;
  }
  for (char letter : {'G', 'H', 'I', 'J'})
    if (!m_keys.contains(letter)) return std::string("the engine does not list drive ") + letter;
  return {};
}

std::u16string CDriveSettingsTestMachine::Key(char letter) const {
  const auto found = m_keys.find(letter);
  // An unlisted letter gives an empty string, and find avoids adding an entry for it.
  return found == m_keys.end() ? std::u16string() : found->second;
}

std::string CDriveSettingsTestMachine::RestartEngine() {
  // The client is released before its service stops, so m_engine stays null if either service step
  // fails.
  m_engine.reset();
  if (!ControlTestService(u"Nq2Engine", false)) return "stopping the engine";
  if (!ControlTestService(u"Nq2Engine", true)) return "starting the engine";
  return ConnectAndFill();
}

std::string WriteFragmentedFiles(const std::string& image, const std::filesystem::path& source) {
  std::filesystem::create_directories(source / "dir");
  std::filesystem::create_directories(source / "hid");
  std::filesystem::create_directories(source / "empty");
  std::ofstream(source / "cluster.bin") << std::string(4096, 'c');
  std::ofstream(source / "big.bin") << std::string(7 * 4096, 'b');
  std::ofstream(source / "pair.bin") << std::string(2 * 4096, 'p');
  std::ofstream(source / "dir" / "inside.txt") << "inside";
  std::ofstream(source / "hid" / "secret.sys") << "secret";
  auto mtools = [&](const char* tool, std::vector<std::string> args) {
    args.insert(args.begin(), {"-i", image});
    return RunProgram(std::string("/usr/bin/") + tool, args) == 0;
  };
  for (int i = 0; i < 14; ++i)
    if (!mtools("mcopy", {(source / "cluster.bin").string(), "::/f" + std::to_string(i) + ".bin"})) return "mcopy";
  // Deleting the odd names f1 to f13 frees seven separate 4096-byte pieces, the size of big.bin.
  for (int i = 1; i < 14; i += 2)
    if (!mtools("mdel", {"::/f" + std::to_string(i) + ".bin"})) return "mdel";
  if (!mtools("mcopy", {(source / "big.bin").string(), "::/BIG.BIN"})) return "mcopy BIG.BIN";
  if (!mtools("mmd", {"::/MANY"})) return "mmd";
  std::vector<std::string> copies = {"-i", image}, deletions = {"-i", image};
  for (int i = 0; i < 89; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "G%03d.BIN", i);
    std::filesystem::copy_file(source / "cluster.bin", source / name,
                               std::filesystem::copy_options::overwrite_existing);
    copies.push_back((source / name).string());
    // Odd numbers 1 to 87 leave 44 gaps, matching the 22 two-piece files copied in below. G088
    // survives, so the last gap is bounded too.
    if (i % 2) deletions.push_back(std::string("::/MANY/") + name);
  }
  // mcopy takes its target last, so this must follow all the sources.
  copies.push_back("::/MANY/");
  if (RunProgram("/usr/bin/mcopy", copies) != 0 || RunProgram("/usr/bin/mdel", deletions) != 0) return "MANY";
  for (int i = 0; i < 22; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "::/MANY/P%02d.BIN", i);
    if (!mtools("mcopy", {(source / "pair.bin").string(), name})) return name;
  }
  for (const char* folder : {"dir", "hid", "empty"})
    if (!mtools("mcopy", {"-s", (source / folder).string(), "::/"})) return folder;
  if (!mtools("mattrib", {"+h", "+s", "::/hid/secret.sys"})) return "mattrib";
  return {};
}

// Returns -1 when the file or its sector list isn't found, otherwise the number of contiguous
// sector runs: 100 101 102 200 201 gives 2.
int SleuthkitRuns(const std::string& image, const std::string& path) {
  const QString listing = QString::fromStdString(CommandOutput("fls -r -p -f fat " + image));
  const QRegularExpression line(
      QStringLiteral("^r/r (\\d+):\\s+%1\\s*$").arg(QRegularExpression::escape(QString::fromStdString(path))),
      QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch found = line.match(listing);
  if (!found.hasMatch()) return -1;
  const QString stat =
      QString::fromStdString(CommandOutput("istat -f fat " + image + " " + found.captured(1).toStdString()));
  const qsizetype start = stat.indexOf(QStringLiteral("Sectors:"));
  if (start < 0) return -1;
  int runs = 0;
  // Starting at -2 makes any first sector open a run, even sector 0.
  qlonglong previous = -2;
  for (const QString& sector : stat.mid(start + 8).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
    bool number = false;
    const qlonglong value = sector.toLongLong(&number);
    // The first word that isn't a number ends the sector list.
    if (!number) break;
    if (value != previous + 1) ++runs;
    previous = value;
  }
  return runs;
}

std::string StartWithFragmentedFiles(CGuiTestMachine& machine, std::string* image) {
  if (std::string failed = machine.Start(); !failed.empty()) return failed;
  *image = (machine.Prefix() / "images" / "g.img").string();
  return WriteFragmentedFiles(*image, machine.Prefix() / "pieces");
}
