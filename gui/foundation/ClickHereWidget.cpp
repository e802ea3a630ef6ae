#include "ClickHereWidget.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>
#include <QWhatsThis>

#include "ApplicationObject.h"
#include "LearnMoreTexts.h"
#include "Skin.h"
#include "Translation.h"
#include "WStringArg.h"

// Readable (4.5:1 at least) on the skin's surfaces where the link stands.
QString LinkColor(int type, bool light) {
  switch (type) {
    case 0:
      return light ? QStringLiteral("#A8D4FF") : QStringLiteral("#0054FF");
    case 1:
      return light ? QStringLiteral("#ffffff") : QStringLiteral("#4F6070");
    case 2:
      return light ? QStringLiteral("#6DCDFF") : QStringLiteral("#6BCBFB");
    default:
      return QString();
  }
}

CClickHereWidget::CClickHereWidget(QWidget* parent) : QLabel(parent), CTranslatable(kProgramTranslationContext) {
  ConnectToSkinChanged(this, SLOT(SkinChanged()));
  setContextMenuPolicy(Qt::PreventContextMenu);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

CClickHereWidget::~CClickHereWidget() = default;

void CClickHereWidget::SetHelpKey(const QString& key) {
  m_helpKey = key.toStdU16String();
  SkinChanged();
}

void CClickHereWidget::SetLightColor() { m_lightColor = true; }

void CClickHereWidget::SkinChanged() {
  const QString colour = LinkColor(GetSkinColors().Type(), m_lightColor);
  const std::u16string source =
      TranslateString(*this, "<span style='text-decoration: underline; color: %1'>Learn More</span>", "");
  setText(WStringToQString(FormatArg(source, colour.toStdU16String())));
}

void CClickHereWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const std::u16string text = CLearnMoreTexts::Instance().Text(m_helpKey);
  QWhatsThis::showText(mapToGlobal(QPoint(0, 0)), WStringToQString(text), this);
}

bool CClickHereWidget::event(QEvent* event) {
  if (event->type() == QEvent::WhatsThisClicked) {
    if (auto* clicked = dynamic_cast<QWhatsThisClickedEvent*>(event)) {
      QDesktopServices::openUrl(QUrl(clicked->href()));
      return true;
    }
  }
  return QWidget::event(event);
}
