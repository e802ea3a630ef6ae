// The legend request button (ShowLegendButton.h).
#include "ShowLegendButton.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "Translation.h"
#include "WStringArg.h"

CShowLegendButton::CShowLegendButton(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext),
      m_button(new QPushButton(WStringToQString(TranslateString(*this, "Show Color Legend")))) {
  auto* row = new QHBoxLayout(this);
  row->addStretch();
  row->addWidget(m_button);
  connect(m_button, &QPushButton::clicked, this, &CShowLegendButton::Clicked);
}
