// What the program's own engine client and drive pages get on a test
// machine when another account runs them: one line per command, in order.
//   gui_account_drives_probe LETTER COMMAND...
//     analyze    "analyze <hr>": the engine lists the drive and analyses it
//     list       "list <names>": Defragment Selected Files' tree of the root
//     excluded   "excluded <names>": the Excluded Files tree of the root
//     move:NAME  "move <before> <hr> <after>": the file's fragments, the
//                engine's answer to defragmenting it, its fragments after
//     raw        "raw <error>": the first sector of the volume (0: read)
//     start      "start <error>": starts the engine's service by its name
// The engine is connected before the first command that calls it.
#include <QApplication>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "gui/clients/Nq2EngineInterface.h"
#include "gui/core/ModelDefrager.h"
#include "gui/pages/drive/ExcludedFilesProperties.h"
#include "gui/pages/drive/FragDirModel.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/svc.h"

namespace {

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(hr));
  return text;
}

std::string Joined(const QStringList& names) { return names.join(QLatin1Char(',')).toStdString(); }

// The engine's key of the drive `root` ("G:\"); empty when it lists none.
std::u16string DriveKey(CNq2EngineInterface& engine, const std::u16string& root, DriveEntry* found) {
  std::list<std::u16string> volumes;
  if (FAILED(engine.GetVolumeGuids(&volumes))) return {};
  for (const std::u16string& volume : volumes) {
    DriveEntry entry;
    if (SUCCEEDED(engine.GetDriveInfo(volume, &entry, false)) && entry.Name == root) {
      *found = entry;
      return volume;
    }
  }
  return {};
}

std::string ListTree(CNq2EngineInterface& engine, const QString& root) {
  CFragDirModel model({root}, EngineFragmentCounter(&engine));
  const QModelIndex drive = model.index(0, 0);
  QStringList names;
  for (int row = 0; row < model.rowCount(drive); ++row) names << model.index(row, 0, drive).data().toString();
  return "list " + Joined(names);
}

std::string ListExcluded(CNq2EngineInterface& engine, const std::u16string& key, DriveEntry& entry) {
  CModelDefrager model;
  model.drives[key] = entry;
  CExcludedFilesProperties page({&engine, &model});
  page.Load(key);
  QTreeWidgetItem* root = page.Tree()->topLevelItem(0);
  if (!root) return "excluded";
  page.TreeItemExpanded(root);
  QStringList names;
  for (int i = 0; i < root->childCount(); ++i) names << root->child(i)->text(0);
  return "excluded " + Joined(names);
}

uint32_t Fragments(CNq2EngineInterface& engine, const std::u16string& path) {
  uint32_t count = 0;
  return SUCCEEDED(engine.GetFileExtentsCount(path, &count)) ? count : 0;
}

std::string Move(CNq2EngineInterface& engine, const std::u16string& key, const std::u16string& path) {
  const uint32_t before = Fragments(engine, path);
  const HRESULT hr = engine.DefragFiles(key, {path});
  // The engine moves the file on a thread of its own: its count follows.
  uint32_t after = Fragments(engine, path);
  for (int i = 0; SUCCEEDED(hr) && after != 1 && i < 1200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = Fragments(engine, path);
  }
  return "move " + std::to_string(before) + " " + Hex(hr) + " " + std::to_string(after);
}

std::string ReadRaw(char letter) {
  const std::u16string name = std::u16string(u"\\\\.\\") + char16_t(letter) + u":";
  HANDLE volume =
      CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return "raw " + std::to_string(GetLastError());
  char sector[512];
  DWORD read = 0;
  const bool ok = ReadFile(volume, sector, sizeof sector, &read, nullptr) && read == sizeof sector;
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(volume);
  return "raw " + std::to_string(error);
}

std::string StartEngineService() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, u"Nq2Engine", SERVICE_START) : nullptr;
  const DWORD error = service && StartServiceW(service, 0, nullptr) ? 0 : GetLastError();
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return "start " + std::to_string(error);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 3) return 2;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const char letter = argv[1][0];
  const std::u16string root = std::u16string(1, char16_t(letter)) + u":\\";
  int status = 0;
  {
    CNq2EngineInterface engine;
    HRESULT connected = E_FAIL;
    DriveEntry entry;
    std::u16string key;
    for (int i = 2; i < argc; ++i) {
      const std::string command = argv[i];
      if (command != "raw" && command != "start" && !engine.IsConnected()) {
        connected = engine.Init(u"", u"", u"", u"");
        if (SUCCEEDED(connected)) key = DriveKey(engine, root, &entry);
      }
      std::string line;
      if (command == "start")
        line = StartEngineService();
      else if (command == "analyze")
        line = "analyze " + (key.empty() ? "no-drive " + Hex(connected) : Hex(engine.Analyze(key)));
      else if (command == "list")
        line = ListTree(engine, QString::fromStdU16String(root));
      else if (command == "excluded")
        line = ListExcluded(engine, key, entry);
      else if (command.rfind("move:", 0) == 0)
        line = Move(engine, key, root + QString::fromStdString(command.substr(5)).toStdU16String());
      else if (command == "raw")
        line = ReadRaw(letter);
      else
        status = 2;
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
  }
  CoUninitialize();
  return status;
}
