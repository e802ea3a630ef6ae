// One summary line (see HelmswayOptionLabel.h).
#include "gui/pages/options/HelmswayOptionLabel.h"

#include <QHBoxLayout>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ApplicationObject.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/pages/options/OptionsTexts.h"

namespace {
const QString kInfoIcon = QStringLiteral("icon_info.png");
}

CHelmswayOptionLabel::CHelmswayOptionLabel(const QString& text, QWidget* parent)
    : QWidget(parent), CTranslatable(kProgramTranslationContext) {
  BuildContents(text, LoadSkinPixmap(kInfoIcon));
  // Only the information line subscribes: SkinChanged loads the information icon, so a status line
  // that did the same would lose its caller's icon at the next skin change.
  ConnectToSkinChanged(this, SLOT(SkinChanged()));
}

CHelmswayOptionLabel::CHelmswayOptionLabel(const QPixmap& pixmap, QWidget* parent)
    : QWidget(parent), CTranslatable(kProgramTranslationContext) {
  // The text stays empty until SetEnabledText fills it in.
  BuildContents(QString(), pixmap);
}

CHelmswayOptionLabel::~CHelmswayOptionLabel() = default;

void CHelmswayOptionLabel::BuildContents(const QString& text, const QPixmap& pixmap) {
  m_text = new CAccLabel(text, this);
  m_icon = new CAccLabel(this);
  m_icon->setPixmap(pixmap);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(m_icon);
  row->addWidget(m_text);
  // The stretch takes the spare width, so the text stays right beside its icon.
  row->addStretch();
  setLayout(row);
}

void CHelmswayOptionLabel::SkinChanged() { m_icon->setPixmap(LoadSkinPixmap(kInfoIcon)); }

// Replaces the whole text, so a later call simply swaps one word for the other and leaves the icon
// alone.
void CHelmswayOptionLabel::SetEnabledText(bool on) {
  m_text->setText(TranslatedText(*this, on ? "Enabled" : "Disabled"));
}

QString CHelmswayOptionLabel::Text() const { return m_text->text(); }
