#include "gui/pages/home/InfoBoxWidget.h"

#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/WrappingRowLayout.h"

namespace {

constexpr int kTextIndent = 20;

}  // namespace

CInfoBoxWidget::CInfoBoxWidget(QWidget* parent) : QFrame(parent), CTranslatable(kProgramTranslationContext) {
  m_text = new CAccLabel(this);
  m_link = new CClickHereWidget(this);
  // The box is dark in every skin.
  m_link->SetLightColor();
  // The sentence and its link in one line where the page is wide enough;
  // on a narrow page the link goes on below the sentence, and the box grows
  // to hold both (the picture stretches).
  auto* row = new CWrappingRowLayout;
  row->setContentsMargins(kTextIndent, 0, 0, 0);
  row->AddWidget(m_text);
  row->AddWidget(m_link);
  auto* layout = new QVBoxLayout(this);
  // Centred in the picture's height by the stretches, not pushed down by
  // margins: one line keeps the picture's height.
  const QMargins margins = layout->contentsMargins();
  layout->setContentsMargins(margins.left(), 0, margins.right(), 0);
  layout->addStretch();
  layout->addLayout(row);
  layout->addStretch();
  FitHeight();
}

void CInfoBoxWidget::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  if (event->size().width() != event->oldSize().width()) FitHeight();
}

void CInfoBoxWidget::FitHeight() {
  // The picture's height, or what the sentence and the link below it need
  // at this width; before the page gives it one, at the width it prefers:
  // a widget's first width would make the window open taller.
  const int picture = LoadSkinPixmap(u"background_info_box.png"_qs).height();
  const int width = testAttribute(Qt::WA_Resized) ? this->width() : sizeHint().width();
  setFixedHeight(std::max(picture, layout()->totalHeightForWidth(width)));
}

void CInfoBoxWidget::SetInfo(const QString& text, const QString& help_key) {
  m_text->setText(text);
  m_link->SetHelpKey(help_key);
  FitHeight();
}
