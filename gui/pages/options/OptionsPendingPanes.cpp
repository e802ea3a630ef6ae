/*
 * Builds a placeholder pane with a translated banner at the top and nothing but stretch in the
 * space below it.
 */
#include "OptionsPendingPanes.h"

#include <QVBoxLayout>

#include "OptionsPaneParts.h"
#include "OptionsTexts.h"
#include "win/core.h"

COptionsPendingPane::COptionsPendingPane(const char* title, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable("Calvorix") {
  auto* layout = new QVBoxLayout(this);
  AddPaneBanner(layout, TranslatedText(*this, title));
  layout->addStretch(1);
}
