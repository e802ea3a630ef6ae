#include "gui/pages/home/HelpFile.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "win/core.h"

QString HelpLanguageCode(LANGID language) {
  // The whole primary-language field: a narrower mask would take Gujarati
  // (0x47) for German (0x07).
  switch (PRIMARYLANGID(language)) {
    case 0x04:
      return u"CT"_qs;
    case 0x07:
      return u"GM"_qs;
    case 0x0A:
      return u"SP"_qs;
    case 0x0C:
      return u"FR"_qs;
    case 0x11:
      return u"JP"_qs;
    case 0x12:
      return u"KR"_qs;
    case 0x1D:
      return u"SW"_qs;
    default:
      return u"EN"_qs;
  }
}

QString HelpFilePath(const QString& folder, LANGID language) {
  const QDir dir(folder);
  const QString own = dir.filePath(u"Nq2-"_qs + HelpLanguageCode(language) + u"-Help.chm"_qs);
  if (QFileInfo::exists(own)) return own;
  return dir.filePath(u"Nq2-EN-Help.chm"_qs);
}

bool ShowHelpFile(const QString& path) {
  if (!QFileInfo(path).isFile()) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
