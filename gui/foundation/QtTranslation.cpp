/*
 * Turns a Windows language id into the base name of a Qt translation file and installs a
 * translator on the application once that file has loaded.
 */
#include "gui/foundation/QtTranslation.h"

#include <QCoreApplication>
#include <QTranslator>

#include "win/core.h"

namespace {

// Primary language ids.
constexpr WORD kGerman = 0x07;
constexpr WORD kFrench = 0x0C;
constexpr WORD kJapanese = 0x11;

}  // namespace

// 0x0407 and 0x0C07 both reduce to 0x07, so each gives "qt_de".
QString QtTranslationName(LANGID language) {
  switch (PRIMARYLANGID(language)) {
    case kGerman:
      return u"qt_de"_qs;
    case kFrench:
      return u"qt_fr"_qs;
    case kJapanese:
      return u"qt_ja"_qs;
    default:
      return {};
  }
}

QTranslator* LoadQtTranslation(LANGID language, const QString& folder) {
  const QString name = QtTranslationName(language);
  if (name.isEmpty()) return nullptr;
  // Qt's file names the modules' files it loads from the same folder.
  auto* translator = new QTranslator;
  if (!translator->load(name, folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder)) {
    // The translator has no parent to free it.
    delete translator;
    return nullptr;
  }
  QCoreApplication::installTranslator(translator);
  return translator;
}
