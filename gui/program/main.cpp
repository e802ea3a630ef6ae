// The main program Calvorix.exe: the Qt application over the platform's
// COM runtime, showing its main window until the user closes it.
#include <QApplication>

#include "EmptyMainWindow.h"
#include "win/com.h"

namespace {

// COM for the GUI thread, for as long as the program runs.
struct ComApartment {
  ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComApartment() { CoUninitialize(); }
};

}  // namespace

int main(int argc, char** argv) {
  ComApartment com;
  QApplication app(argc, argv);
  CEmptyMainWindow window;
  window.show();
  return app.exec();
}
