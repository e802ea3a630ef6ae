#include "gui/testsupport/StyleSheetScope.h"

#include <QApplication>
#include <QFile>

CStyleSheetScope::CStyleSheetScope(const QString& style) {
  QFile sheet(":/qss/" + style + ".qss");
  if (!sheet.open(QIODevice::ReadOnly)) return;
  // The sheets are Latin-1 text, as the program reads them.
  qApp->setStyleSheet(QString::fromLatin1(sheet.readAll()));
  m_applied = true;
}

CStyleSheetScope::~CStyleSheetScope() { qApp->setStyleSheet(QString()); }
