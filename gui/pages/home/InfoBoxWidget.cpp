#include "gui/pages/home/InfoBoxWidget.h"

#include <QHBoxLayout>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/SkinPixmaps.h"

CInfoBoxWidget::CInfoBoxWidget(QWidget* parent) : QFrame(parent), CTranslatable(kProgramTranslationContext) {
  setFixedHeight(LoadSkinPixmap(u"background_info_box.png"_qs).height());
  m_text = new CAccLabel(this);
  m_link = new CClickHereWidget(this);
  // The box is dark in every skin.
  m_link->SetLightColor();
  auto* layout = new QHBoxLayout(this);
  layout->addSpacing(20);
  layout->addWidget(m_text);
  layout->addWidget(m_link);
  layout->addStretch();
}

void CInfoBoxWidget::SetInfo(const QString& text, const QString& help_key) {
  m_text->setText(text);
  m_link->SetHelpKey(help_key);
}
