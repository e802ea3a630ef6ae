// Backup and restore of registry branches through the machine's registry
// editor: "regedit /e" writes a branch (or the whole registry) to a file,
// which is then stored compressed where its volume allows it; "regedit /s"
// imports a file. The editor is run by its full path in the Windows
// folder, never looked up on the search path, with quoted arguments that
// hold no quote of their own.
#pragma once

#include <string>

#include "win/types.h"

// 0, E_FAIL when the editor failed, or CompressFile's status.
LONG ExportRegistry(const std::u16string& file_path, const std::u16string& registry_path);
// 0, or E_FAIL when the editor failed.
LONG ImportRegistry(const std::u16string& file_path);
// Runs the registry editor with `arguments` and waits for it: its exit code,
// or the Win32 error that kept it from running or being waited for.
DWORD RunAndWait(const std::u16string& arguments);
// 0 when the file is stored compressed or its volume cannot compress; a
// Win32 code for a file that cannot be opened or compressed, an HRESULT
// when its state cannot be read.
LONG CompressFile(const std::u16string& path);
// The path of the machine's registry editor.
std::u16string RegistryEditorPath();
