// The frame every button pane of the left column shares: seven entries,
// one per area, where the pane's own area shows as its title with the
// area's buttons below it and every other area as a button that leads
// there; between them the "Steps to a Faster PC" label over the four
// areas of the performance steps.
//
// CButtonsPaneWidget is the base of the ten panes; it keeps the controller
// the entries ask for another area. CDeferredButtonsPane builds its
// children the first time it is shown: nine of the ten panes are never
// seen in most runs. CAreaButtonsPane is a deferred pane the column drives
// without knowing its area. CNavFrame makes the entries, lays the frame out
// and reloads the entries' icons when the skin changes.
#pragma once

#include <QFrame>
#include <QString>
#include <array>

#include "gui/foundation/Translation.h"

class CMainNavButton;
class IController;
class CMainNavSubButtonsPanel;
class CMainNavTitle;

// A source text in the column's context, handed to Qt.
// The translation keys keep the blanks they were written with ("Tweak
// Your PC "); the buttons show the text without them.
inline QString NavText(const CTranslatable& context, const char* source) {
  return QString::fromStdU16String(TranslateString(context, source)).trimmed();
}

class CButtonsPaneWidget : public QFrame {
  Q_OBJECT

 public:
  explicit CButtonsPaneWidget(IController& controller, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  QSize sizeHint() const override { return QSize(170, 400); }
  IController& Controller() const { return m_controller; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  IController& m_controller;
};

// A pane whose children are made on its first show, under the wait
// cursor. Until then the enable slots and the skin change find nothing to
// change, so the first show always starts from the pane's initial state.
class CDeferredButtonsPane : public CButtonsPaneWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CDeferredButtonsPane(IController& controller, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  bool IsBuilt() const { return built; }

 protected:
  void showEvent(QShowEvent* event) override;
  // Makes the children and sets their initial state; runs once.
  virtual void Build() = 0;

 private:
  bool built = false;
};

// A pane the column drives without knowing its area: told when the area's
// runs start and end and when the skin changes. The optimise area's pane is
// one; the main window makes it and hands it to the column.
class CAreaButtonsPane : public CDeferredButtonsPane {
  Q_OBJECT

 public:
  explicit CAreaButtonsPane(IController& controller, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

 public slots:
  // Idle (true) or running (false); nothing before the pane is built.
  virtual void EnableInput(bool enable = true) = 0;
  virtual void SkinChanged() = 0;
};

class CNavFrame {
 public:
  // Makes the seven entries and the "steps" label on `pane` and lays the
  // pane out; the entries ask the pane's controller for their area. The entry of area `own` (TMainPane) is a title with
  // `titleText` (null: the entry's own text) followed by `subPanel`.
  void Build(CButtonsPaneWidget* pane, const CTranslatable& context, int own, const char* titleText,
             CMainNavSubButtonsPanel* subPanel);
  // Every entry's icon again from the current skin; nothing before Build.
  void ReloadIcons();

  // The button that leads to `area`, null for the pane's own area.
  CMainNavButton* Button(int area) const;
  CMainNavTitle* Title() const { return m_title; }

 private:
  std::array<CMainNavButton*, 7> m_buttons{};
  CMainNavTitle* m_title = nullptr;
  int m_own = 0;
};
