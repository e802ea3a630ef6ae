// The main program's window until its real main window is built: an empty
// frame with the program's title and icon, whose inner widget carries the
// object name the skins' style sheets colour ("CentralWidget").
#pragma once

#include <QMainWindow>

class CEmptyMainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit CEmptyMainWindow(QWidget* parent = nullptr);
};
