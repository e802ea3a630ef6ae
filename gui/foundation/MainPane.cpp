#include "MainPane.h"

CMainPane::CMainPane(QWidget* parent, Qt::WindowFlags flags) : QFrame(parent, flags) {}
