// Scans a folder with the space scanner as the account that runs it and
// prints each folder's own size, one "key<TAB>bytes" line per folder (keys
// like GNU find's "./a/b"); "failed <code>" when the scan cannot start.
//   space_scan_probe PATH
#include <QCoreApplication>
#include <cstdio>

#include "gui/pages/space/DirInfoTreeBuilder.h"
#include "gui/pages/space/tests/ScanSums.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  CDirInfoTree tree;
  CDirInfoTreeBuilder builder;
  QObject::connect(&builder, &CDirInfoTreeBuilder::Completed, &app, &QCoreApplication::quit);
  if (const int error = builder.Start(&tree, QString::fromLocal8Bit(argv[1]))) {
    std::printf("failed %d\n", error);
    return 1;
  }
  app.exec();
  std::map<std::string, double> sums;
  TreeSums(tree.Root(), ".", &sums);
  for (const auto& [key, bytes] : sums) std::printf("%s\t%.0f\n", key.c_str(), bytes);
  return 0;
}
