// The main program's notification-area icon: busy or idle picture, a menu
// (open the main window, start with the system or not, exit), balloons for
// status updates, and the main window on a double click. It does no work
// itself: its signals are wired to the application and the main window by
// the program's start-up. CTrayIconWidget shows the same two states as a
// label inside a window.
#pragma once

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>

#include "gui/foundation/Translation.h"

class CSystemTray : public QSystemTrayIcon, public CTranslatable {
  Q_OBJECT

 public:
  static constexpr int kBalloonMilliseconds = 10000;

  CSystemTray();
  ~CSystemTray() override;

  // Sets the mark without triggering the entry, then relabels it and
  // emits RunOnStartChange as a choice in the menu would.
  void SetRunOnStartChecked(bool checked);

  QMenu* Menu() const { return m_menu.get(); }
  QAction* RunOnStartAction() const { return m_runOnStartAction; }

 signals:
  void ExitAppSignal();
  void ShowAppSignal();
  void RunOnStartChange(bool run_on_start);

 public slots:
  void ExitApp();
  // Dropped while the application is on its way out.
  void ShowApp();
  void DisplayMessage(const QString& text);
  void SetBusyIcon();
  void SetIdleIcon();
  // Only a double click opens the main window.
  void EvaluateActivate(QSystemTrayIcon::ActivationReason reason);
  void CheckUncheckRunOnStart();

 protected:
  // The one place that shows a balloon.
  virtual void ShowBalloon(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                           int milliseconds);

 private:
  QString Text(const char* source) const;

  // Lives as long as the icon; QSystemTrayIcon does not own its menu.
  std::unique_ptr<QMenu> m_menu;
  QAction* m_runOnStartAction = nullptr;
};

class CTrayIconWidget : public QLabel, public CTranslatable {
  Q_OBJECT

 public:
  CTrayIconWidget(const QString& idle_pixmap_path, const QString& busy_pixmap_path, QWidget* parent = nullptr,
                  Qt::WindowFlags flags = {});

  bool IsBusy() const { return m_busy; }
  QSize sizeHint() const override { return QSize(40, 8); }

 public slots:
  void SetBusy(bool busy = true);

 private:
  bool m_busy = false;
  QString m_idlePixmapPath;
  QString m_busyPixmapPath;
};
