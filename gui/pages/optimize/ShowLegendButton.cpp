// The legend request button (ShowLegendButton.h).
#include "gui/pages/optimize/ShowLegendButton.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "gui/foundation/Translation.h"
#include "gui/foundation/WStringArg.h"

// The button starts without a parent and gets this widget as its parent when the layout takes it.
CShowLegendButton::CShowLegendButton(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_button(new QPushButton(WStringToQString(TranslateString(*this, "Show Color Legend")))) {
  auto* row = new QHBoxLayout(this);
  row->addStretch();
  row->addWidget(m_button);
  // Connects signal to signal: a click is passed on as Clicked, without the button's checked
  // argument.
  connect(m_button, &QPushButton::clicked, this, &CShowLegendButton::Clicked);
}
