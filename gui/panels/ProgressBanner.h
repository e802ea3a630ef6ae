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

#include "Translation.h"

class CProgressBanner : public QWidget, public CTranslatable {
 public:
  // Seven steps from "Start" to "Finished", or the five between them.
  explicit CProgressBanner(bool withStartAndFinished, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CProgressBanner() override;

  // An index outside the steps is ignored.
  void SetCurrentStep(int index);
  int CurrentStep() const { return m_current; }
  const QStringList& StepNames() const { return m_names; }

  // Where the bar lies and how far down the names start.
  static constexpr int kBarTop = 55;
  static constexpr int kNameTop = 40;

  // The font the names are painted in and the area each name's text takes
  // in a banner `width` pixels wide: inside its column and above the bar
  // when the banner has at least its minimum width.
  QFont NameFont() const;
  QRect NameArea(int index, int width) const;
  // Each name's column as wide as the widest name.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Top of the names' row for a font: kNameTop unless that would run the
  // text into the bar.
  static int NameTop(const QFont& font);

  QStringList m_names;
  int m_current = 0;
};
