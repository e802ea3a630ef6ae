// What the tests of the tools' clients and of the controller do with the
// test machine's files and tools: files made at a machine path, and whether
// a tool has gone back to idle.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "gui/clients/Nq2ToolInterface.h"
#include "win/fs.h"

// The host file of a path on the machine's drives.
inline std::filesystem::path Host(const std::u16string& path) {
  std::filesystem::path host;
  win::fs::HostPathOf(path, &host);
  return host;
}

// A file at a machine path with its folders.
inline void MakeFile(const std::u16string& path, const std::string& contents) {
  std::filesystem::create_directories(Host(path).parent_path());
  std::ofstream(Host(path), std::ios::binary) << contents;
}

// The tool answers that no run of it is going on.
inline bool Idle(CNq2ToolInterface& tool) {
  LONG busy = -1;
  return SUCCEEDED(tool.BusyStatus(&busy)) && busy == 0;
}
