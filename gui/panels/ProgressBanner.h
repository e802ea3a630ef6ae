// The strip across the top of the cleanup wizard: the wizard's steps named
// side by side, the current one in the skin's highlight colour, and below
// them a bar whose marker points at the current step (done to its left,
// still to come to its right). The wizard sets the step; the banner takes
// no input.
#pragma once

#include <QFont>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include "gui/foundation/Translation.h"

class CProgressBanner : public QWidget, public CTranslatable {
 public:
  // Seven steps from "Start" to "Finished", or the five between them.
  explicit CProgressBanner(bool withStartAndFinished, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CProgressBanner() override;

  // An index outside the steps is ignored.
  void SetCurrentStep(int index);
  int CurrentStep() const { return m_current; }
  const QStringList& StepNames() const { return m_names; }

  // Where the bar lies and how far down the names start, with the label
  // strip's own picture height.
  static constexpr int kBarTop = 55;
  static constexpr int kNameTop = 40;

  // The font the names are painted in and the area each name's text takes
  // in a banner `width` pixels wide: inside its column and inside the label
  // strip when the banner has at least its minimum width.
  QFont NameFont() const;
  QRect NameArea(int index, int width) const;
  // The label strip's height: its picture's, or taller where the names'
  // font needs it; the bar lies as far below it as below the picture.
  int StripHeight() const;
  int BarTop() const;
  // The columns of a banner `width` pixels wide: each as wide as its own
  // name needs, the room left shared out evenly, so that the banner fits a
  // small screen's dialog while every name shows whole.
  QRect Column(int index, int width) const;
  // Every name's column as wide as its name; as tall as the strip and the
  // bar below it.
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList m_names;
  int m_current = 0;
};
