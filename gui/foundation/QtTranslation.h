// Qt's own texts (its dialogs' standard buttons and the like) in the
// user's language, from the translation files beside the program.
#pragma once

#include <QString>

#include "win/types.h"

class QTranslator;

// The base name of Qt's translation for a language id, by its primary
// language (the low 10 bits): "qt_de", "qt_fr" or "qt_ja"; empty for any
// other language.
QString QtTranslationName(LANGID language);
// Loads that translation from `folder` (empty: the program's own folder)
// and installs it on the application for the rest of the process; the
// translator, or null when there is none for the language or it did not
// load.
QTranslator* LoadQtTranslation(LANGID language, const QString& folder = QString());
