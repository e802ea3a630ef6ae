// CShowLegendButton: a right-aligned "Show Color Legend" button that
// announces a request for the colour legend; from the optimise pane's
// widget kit, no page places it.
#pragma once

#include <QWidget>

#include "common/translation/Translatable.h"

class QPushButton;

class CShowLegendButton : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CShowLegendButton(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  QPushButton* Button() const { return m_button; }

 signals:
  void Clicked();

 private:
  QPushButton* m_button;
};
