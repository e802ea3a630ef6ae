/*
 * Shows the outcome of an operation as a row of picture, text and two buttons, made once in Build
 * and then updated through the setters. SetImage stores the picture's name and lets SkinChanged
 * load it, so a new name and a new skin take the same path. Button presses leave as the
 * MoreResults and ViewLog signals.
 */
#include "gui/foundation/ProcessResultsWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/foundation/SkinPixmaps.h"

CProcessResultsWidget::CProcessResultsWidget(QWidget* parent, Qt::WindowFlags flags)
    : CProcessResultsWidget(true, parent, flags) {}

CProcessResultsWidget::CProcessResultsWidget(bool with_layout, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
  Build(with_layout);
}

void CProcessResultsWidget::Build(bool with_layout) {
  // Parts made without parent are owned by this widget from here on, placed
  // or not, so that a derived page without our layout loses none of them.
  m_moreResultsButton = new QPushButton;
  m_viewLogButton = new QPushButton;
  m_textLabel = new CAccLabel;
  m_imageLabel = new CAccLabel;
  for (QWidget* part : {static_cast<QWidget*>(m_moreResultsButton), static_cast<QWidget*>(m_viewLogButton),
                        static_cast<QWidget*>(m_textLabel), static_cast<QWidget*>(m_imageLabel)})
    part->setParent(this);
  if (with_layout) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_imageLabel, 0);
    // The stretch of 1 gives the text the spare width, which keeps the buttons at the right end of
    // the row.
    row->addWidget(m_textLabel, 1);
    row->addWidget(m_moreResultsButton, 0);
    row->addWidget(m_viewLogButton, 0);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(row);
    setLayout(column);
  }
  // Both buttons are hidden explicitly; otherwise they would appear, without text, as soon as this
  // widget is shown.
  SetMoreResultsButton(false, QString());
  SetViewLogButton(false, QString());
  // Wired to pressed, not clicked, so the signal goes out when the button goes down, before its
  // release.
  connect(m_moreResultsButton, &QPushButton::pressed, this, &CProcessResultsWidget::MoreResults);
  connect(m_viewLogButton, &QPushButton::pressed, this, &CProcessResultsWidget::ViewLog);
}

void CProcessResultsWidget::SetResult(const QString& text, const QString& image_name) {
  m_textLabel->setText(text);
  SetImage(image_name);
}

void CProcessResultsWidget::SetImage(const QString& name) {
  // The early return leaves m_imageName alone, so a later skin change still loads the old picture
  // into the hidden label but does not show it.
  if (name.isEmpty()) {
    m_imageLabel->hide();
    return;
  }
  m_imageLabel->show();
  m_imageName = name;
  SkinChanged();
}

namespace {

void SetButton(QPushButton* button, bool show, const QString& text) {
  button->setText(text);
  button->setEnabled(show);
  button->setVisible(show);
}

}  // namespace

void CProcessResultsWidget::SetMoreResultsButton(bool show, const QString& text) {
  SetButton(m_moreResultsButton, show, text);
}

void CProcessResultsWidget::SetViewLogButton(bool show, const QString& text) { SetButton(m_viewLogButton, show, text); }

void CProcessResultsWidget::SkinChanged() {
  if (!m_imageName.isEmpty()) m_imageLabel->setPixmap(LoadSkinPixmap(m_imageName));
}
