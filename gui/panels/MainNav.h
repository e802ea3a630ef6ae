// The widgets every button pane of the left column is made of: the button
// that leads to another area, the title of the current area, the panel
// under that title and the area's own push buttons. Their looks come from
// the skin's style sheet, which selects them by class name; the sizes that
// must match the skin's pictures are taken from those pictures when the
// widget is made.
#pragma once

#include <QFrame>
#include <QPushButton>

class CAccLabel;
class IController;
class QVBoxLayout;

// Leads to the area `paneCode` (TMainPane). The click only asks
// `controller`; the column changes when the controller tells the views.
class CMainNavButton : public QPushButton {
  Q_OBJECT

 public:
  CMainNavButton(const QPixmap& icon, const QString& text, int paneCode, IController& controller,
                 QWidget* parent = nullptr);
  int PaneCode() const { return paneCode; }

 public slots:
  void OnSetPane();

 private:
  int paneCode;
  IController& m_controller;
};

// The current area's icon and name, standing where its button would stand.
class CMainNavTitle : public QFrame {
  Q_OBJECT

 public:
  CMainNavTitle(const QPixmap& icon, const QString& text, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  QSize sizeHint() const override { return QSize(167, 30); }
  QString Text() const;

 public slots:
  void setIcon(const QPixmap& icon);
  void setText(const QString& text);

 private:
  CAccLabel* iconLabel;
  CAccLabel* textLabel;
};

// The framed panel under a title that holds the area's own buttons.
class CMainNavSubButtonsPanel : public QFrame {
  Q_OBJECT

 public:
  explicit CMainNavSubButtonsPanel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  void AddWidget(QWidget* widget);
  void AddSpacing(int pixels);
  void AddStretch();

 private:
  QVBoxLayout* layout;
};

// One of an area's own buttons; its class name selects its style rules.
class CMainNavSubButton : public QPushButton {
  Q_OBJECT

 public:
  explicit CMainNavSubButton(const QString& text, QWidget* parent = nullptr) : QPushButton(text, parent) {}
};
