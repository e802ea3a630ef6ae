// The baseline of the start-up benchmark: the least a Qt program with a
// table can do to show a window, built with Qt Widgets alone. A main window
// with a menu, a table of a few hundred cells and a status bar, the size of
// the main program's window. It runs until it is ended.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableView>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QMainWindow window;
  window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("bare table window"));
  window.menuBar()
      ->addMenu(QStringLiteral("File"))
      ->addAction(QStringLiteral("Exit"), &application, &QApplication::quit);
  QStandardItemModel model(40, 6);
  for (int row = 0; row < model.rowCount(); ++row)
    for (int column = 0; column < model.columnCount(); ++column)
      model.setItem(row, column, new QStandardItem(QStringLiteral("cell %1.%2").arg(row).arg(column)));
  auto* table = new QTableView;
  table->setModel(&model);
  window.setCentralWidget(table);
  window.statusBar()->showMessage(QStringLiteral("Ready"));
  window.resize(900, 700);
  window.show();
  return application.exec();
}
