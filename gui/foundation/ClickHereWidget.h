// The small underlined "Learn More" link beside a heading. A left click
// shows the help text of its key in a What's This bubble at the link; a
// hyperlink in the bubble opens in the user's browser. Its colour follows
// the skin, in a lighter shade where the link sits on a dark box. A screen
// reader hears it as "Learn More: " and the first sentence of its help.
#pragma once

#include <QLabel>
#include <string>

#include "common/translation/Translatable.h"

class CClickHereWidget : public QLabel, public CTranslatable {
  Q_OBJECT

 public:
  explicit CClickHereWidget(QWidget* parent = nullptr);
  ~CClickHereWidget() override;

  // Sets the key of the help text to show, and the link's text.
  void SetHelpKey(const QString& key);
  // Uses the skin's lighter link colour from the next skin change (or
  // SetHelpKey) on; never cleared.
  void SetLightColor();

  const std::u16string& HelpKey() const { return m_helpKey; }

 public slots:
  void SkinChanged();

 protected:
  bool event(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void ShowHelp();
  QString ReaderName() const;

  std::u16string m_helpKey;
  bool m_lightColor = false;
};

// The link colour of skin type `type`, light or normal; empty for a type
// without one.
QString LinkColor(int type, bool light);
