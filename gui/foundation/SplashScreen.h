// The start-up picture: a frameless window centred on the primary screen,
// as large as its picture, shown while the main window is being built.
#pragma once

#include <QPixmap>
#include <QWidget>

#include "common/translation/Translatable.h"

class CSplashScreen : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CSplashScreen(const QPixmap& picture);

  QSize sizeHint() const override { return m_picture.size(); }

 public slots:
  // Shows the window and lets the pending events run once, so that the
  // picture is on screen before the caller goes on with its long work.
  virtual void show();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap m_picture;
};
