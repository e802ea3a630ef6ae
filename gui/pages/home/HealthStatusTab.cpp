/*
 * Implements a selectable row with a status and a scan button, and a text box that grows with its
 * text. The row does not select itself: a left press only emits clicked, and Select or Deselect
 * must be called to set the flag, show or hide the button, load the matching pictures and repaint.
 * Both widgets paint skin pictures, but the row holds its own and reloads them on a skin change,
 * while the box looks its picture up at each paint.
 */
#include "gui/pages/home/HealthStatusTab.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ApplicationObject.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"

namespace {

constexpr int kRowMinimumWidth = 400;
constexpr auto kInfoBoxPicture = u"health_status_text_box.png";
constexpr int kInfoBoxTopSpace = 20;  // above the text, inside the box

// The info box's picture of the current skin, kept in Qt's pixmap cache by
// skin and name, so that painting does not decode the picture again.
QPixmap InfoBoxPicture() {
  const QString name = QString::fromUtf16(kInfoBoxPicture);
  // The folder name keeps two skins' pictures of the same file name apart in the application-wide
  // cache.
  const QString key = GetSkinColors().FolderName() + u'/' + name;
  QPixmap picture;
  // Qt may drop entries when the cache is full, so a miss can come again after the first load; the
  // picture is then simply loaded once more.
  if (!QPixmapCache::find(key, &picture)) {
    picture = LoadSkinPixmap(name);
    QPixmapCache::insert(key, picture);
  }
  return picture;
}

}  // namespace

CHealthStatusTab::CHealthStatusTab(QWidget* parent) : QWidget(parent), CTranslatable(kProgramTranslationContext) {
  m_title = new CAccLabel(this);
  m_title->setMinimumWidth(100);
  m_icon = new CAccLabel(this);
  m_status = new CAccLabel(this);
  m_status->setMinimumWidth(80);
  m_scanButton = new QPushButton(TranslatedQString(*this, "Scan"), this);
  m_scanButton->setMinimumWidth(80);
  m_scanButton->setMaximumHeight(19);

  // Starts the row unselected and, through SkinChanged, loads its pictures. The height limit below
  // needs m_center, whose height would be 0 before this call.
  Deselect();
  setMaximumHeight(m_center.height());

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addSpacing(10);
  layout->addWidget(m_title);
  layout->addWidget(m_icon);
  layout->addSpacing(10);
  layout->addWidget(m_status);
  layout->addSpacing(20);
  layout->addWidget(m_scanButton);
  layout->addStretch(10);

  ConnectToSkinChanged(this, SLOT(SkinChanged()));
  // A click on the button is reported as clickButton, apart from clicked, which stands for a press
  // on the row.
  connect(m_scanButton, &QPushButton::clicked, this, &CHealthStatusTab::clickButton);
}

void CHealthStatusTab::SetTitle(const QString& text) { m_title->setText(text); }

void CHealthStatusTab::SetStatus(const QPixmap& picture, const QString& word, int status) {
  m_icon->setPixmap(picture);
  m_status->setText(word);
  m_scanButton->setText(TranslatedQString(*this, status != 0 ? "Rescan" : "Scan"));
}

void CHealthStatusTab::Select() {
  // Set before SkinChanged, which picks the selected or the off pictures by this flag.
  m_selected = true;
  m_scanButton->show();
  SkinChanged();
  repaint();
}

void CHealthStatusTab::Deselect() {
  m_selected = false;
  m_scanButton->hide();
  SkinChanged();
  repaint();
}

QSize CHealthStatusTab::minimumSizeHint() const { return QSize(kRowMinimumWidth, m_center.height()); }

void CHealthStatusTab::SkinChanged() {
  m_left = LoadSkinPixmap(m_selected ? u"tab_selected_left.png"_qs : u"tab_off_left.png"_qs);
  m_center = LoadSkinPixmap(m_selected ? u"tab_selected_center.png"_qs : u"tab_off_center.png"_qs);
  // The right end has no picture of its own and repeats the centre one.
  m_right = m_center;
}

void CHealthStatusTab::SetDisabledRescanButton(bool disabled) { m_scanButton->setDisabled(disabled); }

void CHealthStatusTab::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked();
}

void CHealthStatusTab::enterEvent(QEnterEvent*) {}
void CHealthStatusTab::leaveEvent(QEvent*) {}

void CHealthStatusTab::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  DrawThreePartPixmap(&painter, QRect(0, 0, width(), m_center.height()), m_left, m_center, m_right);
}

CHealthStatusInfoBox::CHealthStatusInfoBox(QWidget* parent)
    : QFrame(parent), CTranslatable(kProgramTranslationContext) {
  // This fixes the width as well, which SetText relies on to work out how the text wraps.
  setFixedSize(LoadSkinPixmap(QString::fromUtf16(kInfoBoxPicture)).size());
  m_label = new CAccLabel(this);
  m_label->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addSpacing(kInfoBoxTopSpace);
  layout->addWidget(m_label);
  layout->addStretch();
}

void CHealthStatusInfoBox::SetText(const QString& text) {
  m_label->setText(u"<div style=\"margin:25px\">"_qs + text + u"</div>"_qs);
  // As tall as the picture, or as the text needs: a long rating (drives
  // left out, with the system's reasons) is shown whole, its last line too.
  const int picture = LoadSkinPixmap(QString::fromUtf16(kInfoBoxPicture)).height();
  const QMargins margins = layout()->contentsMargins();
  // With a picture 150 high, margins of 9 above and below and a text 160 high, needed is 9 + 9 +
  // 20 + 160 = 198 and the box becomes 198 high. A text 80 high needs 118, so the box stays at
  // 150.
  const int needed = margins.top() + margins.bottom() + kInfoBoxTopSpace +
                     m_label->heightForWidth(width() - margins.left() - margins.right());
  setFixedHeight(std::max(picture, needed));
}

void CHealthStatusInfoBox::paintEvent(QPaintEvent*) {
  // Looked up at each paint, so that a skin change shows at the next one.
  QPainter painter(this);
  // Scaled to the whole box, which can be taller than the picture after SetText.
  painter.drawPixmap(rect(), InfoBoxPicture());
}
