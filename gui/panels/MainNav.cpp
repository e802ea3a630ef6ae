// The left column's building blocks (see MainNav.h).
#include "gui/panels/MainNav.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/core/Controller.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/SkinPixmaps.h"

CMainNavButton::CMainNavButton(const QPixmap& icon, const QString& text, int code, IController& controller,
                               QWidget* parent)
    : QPushButton(QIcon(icon), text, parent), paneCode(code), m_controller(controller) {
  setFixedHeight(LoadSkinPixmap(QStringLiteral("btn_off.png")).height());
  setIconSize(icon.size());
  connect(this, &QPushButton::clicked, this, &CMainNavButton::OnSetPane);
}

void CMainNavButton::OnSetPane() { m_controller.SetPane(static_cast<uint32_t>(paneCode)); }

CMainNavTitle::CMainNavTitle(const QPixmap& icon, const QString& text, QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags), iconLabel(new CAccLabel(this)), textLabel(new CAccLabel(text, this)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  iconLabel->setPixmap(icon);
  textLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A name longer than the picture's width takes a second line.
  textLabel->setWordWrap(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  row->addWidget(iconLabel);
  row->addSpacing(3);
  row->addWidget(textLabel, 1);
  // The picture's width and at least its height: the picture stretches to
  // a name of two lines.
  const QSize picture = LoadSkinPixmap(QStringLiteral("btn_title.png")).size();
  setFixedWidth(picture.width());
  setMinimumHeight(picture.height());
}

QString CMainNavTitle::Text() const { return textLabel->text(); }

void CMainNavTitle::setIcon(const QPixmap& icon) { iconLabel->setPixmap(icon); }

void CMainNavTitle::setText(const QString& text) { textLabel->setText(text); }

CMainNavSubButtonsPanel::CMainNavSubButtonsPanel(QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags), layout(new QVBoxLayout(this)) {
  layout->setSpacing(2);
  // The panel's picture is as tall as three of the skins' buttons with the
  // spacings between them and its own edge above and below: the layout
  // adds no margin there, or the third button is squeezed into the second.
  QMargins margins = layout->contentsMargins();
  margins.setTop(0);
  margins.setBottom(0);
  layout->setContentsMargins(margins);
  layout->addSpacing(8);
  const QSize size = LoadSkinPixmap(QStringLiteral("main_nav_subnav_bg.png")).size();
  setMinimumSize(size);
  setMaximumSize(size);
}

void CMainNavSubButtonsPanel::AddWidget(QWidget* widget) { layout->addWidget(widget); }

void CMainNavSubButtonsPanel::AddSpacing(int pixels) { layout->addSpacing(pixels); }

void CMainNavSubButtonsPanel::AddStretch() { layout->addStretch(0); }
