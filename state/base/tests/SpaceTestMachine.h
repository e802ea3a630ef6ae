// The machine of the disk-space tools' tests: one fresh prefix per test
// program with the registry and drive C: set up, and small helpers to make
// files, folders and links on it.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/include/TestSupport.h"
#include "win/types.h"

const TestPrefix& SpaceTestPrefix();

// A file of `size` bytes (each byte `fill`), its folders made as needed.
void MakeFile(const std::u16string& path, std::size_t size, char fill = 'x');
void MakeFile(const std::u16string& path, const std::string& contents);
void MakeFolders(const std::u16string& path);
// A directory junction at `link` (made empty) pointing at `target`.
void MakeJunction(const std::u16string& link, const std::u16string& target);
// The same with both names of the reparse data given: the substitute name
// (an object-manager path, "\??\C:\...") and the print name.
void MakeJunctionNames(const std::u16string& link, const std::u16string& substitute, const std::u16string& print);
bool Exists(const std::u16string& path);
// A fresh folder of its own for one test: "C:\<name>".
std::u16string FreshFolder(const std::u16string& name);
