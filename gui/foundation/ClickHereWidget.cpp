#include "gui/foundation/ClickHereWidget.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QWhatsThis>

#include "gui/foundation/ApplicationObject.h"
#include "gui/foundation/LearnMoreTexts.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WStringArg.h"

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
  // A link the keyboard reaches: Tab stops on it, Return or Space opens it.
  setFocusPolicy(Qt::StrongFocus);
  setMargin(2);  // room for the focus frame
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
  setAccessibleName(ReaderName());
}

// "Learn More" and what it tells of, the first sentence of its help text,
// so that a reader tells apart the links of one window.
QString CClickHereWidget::ReaderName() const {
  const QString name = TranslatedQString(*this, "Learn More");
  const QString help = QTextDocumentFragment::fromHtml(WStringToQString(CLearnMoreTexts::Instance().Text(m_helpKey)))
                           .toPlainText()
                           .simplified();
  if (help.isEmpty()) return name;
  const qsizetype end = help.indexOf(u". "_qs);
  return name + u": "_qs + (end < 0 ? help : help.left(end + 1));
}

void CClickHereWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  ShowHelp();
}

void CClickHereWidget::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      ShowHelp();
      return;
    default:
      QLabel::keyPressEvent(event);
  }
}

void CClickHereWidget::ShowHelp() {
  const std::u16string text = CLearnMoreTexts::Instance().Text(m_helpKey);
  QWhatsThis::showText(mapToGlobal(QPoint(0, 0)), WStringToQString(text), this);
  // The tip is a popup of Qt's without a name: a screen reader reads it by
  // its text.
  if (QWidget* tip = QApplication::activePopupWidget())
    tip->setAccessibleName(QTextDocumentFragment::fromHtml(WStringToQString(text)).toPlainText().simplified());
}

// The focused link is framed in its own colour, plain to see on any skin.
void CClickHereWidget::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  painter.setPen(QPen(QColor(LinkColor(GetSkinColors().Type(), m_lightColor)), 1, Qt::DotLine));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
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
