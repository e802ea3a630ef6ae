// A framed box on the home page: a sentence and a Learn More link to a help
// text, in one line where the page is wide enough, the link below the
// sentence where it is not.
#pragma once

#include <QFrame>

#include "gui/foundation/Translation.h"

class CAccLabel;
class CClickHereWidget;

class CInfoBoxWidget : public QFrame, public CTranslatable {
  Q_OBJECT

 public:
  explicit CInfoBoxWidget(QWidget* parent = nullptr);

  // The sentence, and the key of the help text the link shows.
  void SetInfo(const QString& text, const QString& help_key);

  CAccLabel* Text() const { return m_text; }
  CClickHereWidget* Link() const { return m_link; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitHeight();

  CAccLabel* m_text;
  CClickHereWidget* m_link;
};
