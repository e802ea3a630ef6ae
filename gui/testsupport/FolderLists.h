// What the tests of the folder lists and folder trees share: a list of
// paths as texts to compare, and a drive put on the optimisation pages'
// list, which the folder trees offer.
#pragma once

#include <QStringList>
#include <list>
#include <string>

#include "gui/core/App.h"

inline QStringList Texts(const std::list<std::u16string>& paths) {
  QStringList out;
  for (const std::u16string& path : paths) out << QString::fromStdU16String(path);
  return out;
}

inline void ListOptimizerDrive(const std::u16string& root) {
  DriveEntry drive;
  drive.Name = root;
  GetApp()->ModelSet().Defrager()->drives[root] = drive;
}
