// CMainWindow: the program's top-level window. The upper panel sits over
// the left button panel and the central pane area; a status bar with one
// busy icon per area lies below them; a small screen gets a scroll area
// around all of it. The window drives the animation clock, which runs only
// while the window is shown and something animates; it refreshes the drive
// lists on F5 and when the machine's device list changes, relays busy and
// idle to the tray and keeps its geometry in the Qt settings.
// Closing it only hides it, unless exit-on-close is in force.
//
// The upper panel, the button panel and the panes come from the pages
// through SetMainWindowParts; until the program supplies them the window
// holds plain stand-ins of their sizes (named "UpperPanel" and
// "ButtonsPanel").
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QMargins>
#include <QString>
#include <functional>
#include <memory>

#include "common/translation/Translatable.h"
#include "gui/core/CustomStatusBar.h"
#include "gui/core/ModelCommon.h"
#include "gui/foundation/AnimationEngine.h"
#include "gui/foundation/CentralWidget.h"
#include "gui/foundation/View.h"

class CDeviceChangeFilter;
class CNativeMessageWindow;
class QScrollArea;
class QShortcut;
class QVBoxLayout;

// The parts of the window that the pages make (they lie above the window):
// the program sets them once, before the window is made. A part left unset
// keeps its plain stand-in; a part that is an IView is registered with the
// application object.
struct CMainWindowParts {
  std::function<QWidget*(QWidget* parent)> makeUpperPanel;
  std::function<QWidget*(QWidget* parent)> makeButtonsPanel;
  CCentralWidget::PaneFactory makePane;
};
void SetMainWindowParts(CMainWindowParts parts);

class CMainWidgetBackground : public QWidget, public IView {
  Q_OBJECT

 public:
  explicit CMainWidgetBackground(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  CCentralWidget* CentralWidget() const { return m_central; }

 signals:
  void OnAnimate();

 private:
  CCentralWidget* m_central;
};

class CMainWidget : public QWidget, public IView {
  Q_OBJECT

 public:
  explicit CMainWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  CMainWidgetBackground* Background() const { return m_background; }

 signals:
  void OnAnimate();

 private:
  CMainWidgetBackground* m_background;
};

class CMainWindow : public QMainWindow, public CTranslatable {
  Q_OBJECT

 public:
  // The settings key of the saved geometry.
  static constexpr const char* kGeometryKey = "2.0/geometry";

  explicit CMainWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CMainWindow() override;

  // The first placement on the primary screen: sized to its contents and
  // centred, or filling a screen too small for them.
  void PlaceOnScreen();
  // Restores the saved geometry: false when there is none or it is not
  // valid.
  bool RestoreGeometry();
  // Builds the pages the panes still hold back (the program holds back
  // those not on its first screen until their panes are first shown).
  void BuildDeferredPages();
  // Whether the window as placed lies well inside the screen, so that
  // pages held back until it shows can wait (LeavesRoomOnScreen).
  bool LeavesRoomOnScreen() const;
  CMainWidget* MainWidget() const { return m_mainWidget; }
  // The scroll area of a small screen, else null.
  QScrollArea* ScrollArea() const { return m_scrollArea; }
  // Whether the animation clock runs (it wakes the program ten times a
  // second).
  bool IsAnimating() { return m_animation.IsTicking(); }

 signals:
  void BusySignal();
  void IdleSignal();
  // After each Refresh(), for whoever watches the window's refreshes.
  void Refreshed();

 public slots:
  void SetProgressIconBusy(CModelCommon::TPaneType pane, bool busy);
  void SetProgressIconTooltip(CModelCommon::TPaneType pane, QString text);
  // The drive lists and the shredder's list, read again.
  void Refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void UpdateAnimationClock(bool shown);
  // The primary screen's room for a maximised window.
  static QSize Maximised();
  // Puts the window's contents into a scroll area, for a screen too small
  // for them.
  void ScrollContents();
  // After a held-back page was made: scrolls when the pages no longer fit
  // the screen.
  void FitMadePage();
  // Grows the window only to what its pages need, within the screen, and
  // keeps it on the screen.
  void FitToScreen();
  // The frame's edges round the client area (none before it is shown).
  QMargins FrameEdges() const;
  // The least size the window takes on a screen with `available` room.
  QSize LeastSizeOnScreen(const QRect& available) const;

  CAnimationEngine m_animation;
  CMainWidget* m_mainWidget = nullptr;
  CCustomStatusBar* m_statusBar = nullptr;
  QScrollArea* m_scrollArea = nullptr;
  QWidget* m_inner = nullptr;
  QVBoxLayout* m_outerLayout = nullptr;
  bool m_fillsScreen = false;
  QShortcut* m_refreshShortcut = nullptr;
  std::unique_ptr<CDeviceChangeFilter> m_deviceFilter;
  std::unique_ptr<CNativeMessageWindow> m_nativeWindow;
};
